#!/usr/bin/env bash
# The manual page renders as words: man --warnings finds nothing to say about
# it at 80 columns, and no alternating-font macro (.BR, .IR, ...) is handed
# two plain words in a row, which troff would glue together ("Umexemplo").
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
MANUAL=${1:-$ROOT/packaging/linux/replicador-lumiara.1}
command -v man >/dev/null || { echo "man não instalado (bash scripts/deps.sh --testes)"; exit 77; }
falhas=0

avisos=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$MANUAL" 2>&1 >/dev/null || true)
if [ -n "$avisos" ]; then
    echo "FALHA: man --warnings:" >&2
    printf '%s\n' "$avisos" >&2
    falhas=$((falhas + 1))
fi

# Arguments of .BR and its kind, quotes respected; two consecutive unquoted
# arguments made of letters only are two words the macro would glue.
colados=$(awk '
    /^\.(BR|RB|IR|RI|BI|IB) / {
        linha = $0; sub(/^\.[A-Z][A-Z] /, "", linha)
        n = 0; anterior = 0
        while (length(linha) > 0) {
            sub(/^ +/, "", linha)
            if (linha == "") break
            if (substr(linha, 1, 1) == "\"") {
                fim = index(substr(linha, 2), "\""); if (fim == 0) fim = length(linha)
                linha = substr(linha, fim + 2); anterior = 0; continue
            }
            fim = index(linha, " "); if (fim == 0) fim = length(linha) + 1
            arg = substr(linha, 1, fim - 1); linha = substr(linha, fim)
            palavra = (arg ~ /^[[:alpha:]À-ÿ]+$/)
            if (palavra && anterior) { print FILENAME ":" NR ": " $0; break }
            anterior = palavra
        }
    }' "$MANUAL")
if [ -n "$colados" ]; then
    echo "FALHA: palavras que a fonte alternada juntaria:" >&2
    printf '%s\n' "$colados" >&2
    falhas=$((falhas + 1))
fi

[ "$falhas" -eq 0 ] || exit 1
echo "manual: sem avisos do troff, nenhuma palavra colada"
