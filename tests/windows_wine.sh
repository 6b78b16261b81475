#!/usr/bin/env bash
# The Windows program of the zip (scripts/windows.sh), unpacked and run under
# Debian's wine64 against the local servers, beside the Linux program:
#   - --version and --help say what the Linux program says;
#   - the update run, full and sending only what differs, leaves every branch
#     equal, table by table (the eleven tables the commands write), to what
#     the Linux program leaves from the same starting point, and reports the
#     same counts in its JSON report;
#   - --verificar finds nothing to say after it (exit 0);
#   - a settings error ends with exit 6, the trust check of the settings
#     file included (a file others may change);
#   - the settings come from %PROGRAMDATA%, the history goes to
#     %LOCALAPPDATA%\replicador-lumiara and --historico reads it.
#
# Usage: tests/windows_wine.sh ZIP LINUX_PROGRAM WORK_DIR
# Needs REPLICADOR_CONFIG (scripts/sandbox.sh start). The Wine prefix is
# WORK_DIR/prefixo, made on the first run and kept (wineboot takes a while).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ZIP=$(readlink -f "$1")
LINUX=$(readlink -f "$2")
WORK=$3

falha() { echo "windows_wine: FALHOU: $*" >&2; exit 1; }
passo() { echo "windows_wine: ok: $*"; }

WINE=${WINE:-/usr/lib/wine/wine64}
[ -x "$WINE" ] || WINE=$(command -v wine64 || true)
[ -n "$WINE" ] && [ -x "$WINE" ] || falha "falta o wine64 (bash scripts/deps.sh --testes)"
[ -r "$ZIP" ] || falha "não há $ZIP (bash scripts/windows.sh)"
[ -x "$LINUX" ] || falha "não há o programa do Linux $LINUX"
[ -n "${REPLICADOR_CONFIG:-}" ] && [ -r "$REPLICADOR_CONFIG" ] ||
    falha "REPLICADOR_CONFIG não aponta para as configurações dos servidores locais (scripts/sandbox.sh start)"
SANDBOX=$(dirname "$REPLICADOR_CONFIG")
CNF=$REPLICADOR_CONFIG

mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)
rm -rf "$WORK/programa" "$WORK/saidas"
mkdir -p "$WORK/programa" "$WORK/saidas"
OUT=$WORK/saidas
(cd "$WORK/programa" && cmake -E tar xf "$ZIP") || falha "não abriu $ZIP"
EXE=$(ls "$WORK"/programa/*/replicador-lumiara.exe)

export WINEPREFIX=$WORK/prefixo WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -d "$WINEPREFIX/drive_c" ]; then
    "$WINE" wineboot -i >"$WORK/wineboot.log" 2>&1 || { cat "$WORK/wineboot.log" >&2; falha "wineboot falhou"; }
fi
# A Linux path as the Windows program reaches it (drive Z: is /).
windows() { printf 'Z:%s' "${1//\//\\}"; }

# The machine's settings, where a scheduled task finds them; none in the
# user's %APPDATA%, and no REPLICADOR_CONFIG.
PROGRAMDATA=$WINEPREFIX/drive_c/ProgramData/replicador-lumiara
install -d -m 700 "$PROGRAMDATA"
install -m 600 "$CNF" "$PROGRAMDATA/replicador.cnf"
rm -rf "$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/replicador-lumiara"
HISTORICO=$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/replicador-lumiara/historico.jsonl
rm -f "$HISTORICO"

# win NOME ARGS...: the Windows program; its exit status in $status, its
# output in $OUT/NOME.out and .err (line ends as Linux writes them).
win() {
    local nome=$1
    shift
    status=0
    env -u REPLICADOR_CONFIG "$WINE" "$EXE" "$@" </dev/null >"$OUT/$nome.out.crlf" 2>"$OUT/$nome.err.crlf" || status=$?
    tr -d '\r' <"$OUT/$nome.out.crlf" >"$OUT/$nome.out"
    tr -d '\r' <"$OUT/$nome.err.crlf" >"$OUT/$nome.err"
}
lin() {
    local nome=$1
    shift
    status=0
    XDG_DATA_HOME=$WORK/dados-linux "$LINUX" "$@" </dev/null >"$OUT/$nome.out" 2>"$OUT/$nome.err" || status=$?
}
mostrar() { cat "$OUT/$1.out" "$OUT/$1.err" >&2; }

# --- --version and --help ---------------------------------------------------
win versao --version
[ "$status" -eq 0 ] || { mostrar versao; falha "--version terminou com $status"; }
"$LINUX" --version >"$OUT/versao-linux.out"
cmp -s "$OUT/versao.out" "$OUT/versao-linux.out" || { diff "$OUT/versao-linux.out" "$OUT/versao.out" >&2; falha "--version difere do Linux"; }
win ajuda --help
[ "$status" -eq 0 ] || { mostrar ajuda; falha "--help terminou com $status"; }
"$LINUX" --help >"$OUT/ajuda-linux.out"
cmp -s "$OUT/ajuda.out" "$OUT/ajuda-linux.out" || { diff "$OUT/ajuda-linux.out" "$OUT/ajuda.out" >&2; falha "--help difere do Linux"; }
win opcao --atualisar
[ "$status" -eq 2 ] && grep -qF "você quis dizer --atualizar?" "$OUT/opcao.err" ||
    { mostrar opcao; falha "uma opção errada terminou com $status"; }
passo "--version, --help e uma opção errada (saída 2) como no Linux"

# --- The update runs ----------------------------------------------------------
# The tables compared, retrato(), mexer() and reset().
source "$ROOT/tests/windows_filiais.sh"
# The report without what differs from one run to another: times, machine,
# settings file, the report's own path.
normalizar() {
    python3 - "$1" <<'EOF'
import json, re, sys
r = json.load(open(sys.argv[1], encoding="utf-8"))
for k in ("inicio", "fim"):  # local time in ISO 8601, with its offset
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d", r[k]), r[k]
for k in ("maquina", "configuracao", "inicio", "fim", "segundos"):
    r.pop(k, None)
r["opcoes"] = [o.split("=")[0] if o.startswith("--relatorio") else o for o in r["opcoes"]]
for f in r.get("filiais", {}).values():
    f.pop("segundos", None)
print(json.dumps(r, sort_keys=True, indent=1, ensure_ascii=False))
EOF
}

# Both programs start from the same state: what a full run leaves, changed
# by mexer().
reset
lin primeira --atualizar --sim --completa
[ "$status" -eq 0 ] || [ "$status" -eq 5 ] || { mostrar primeira; falha "a atualização do Linux terminou com $status"; }
mexer
lin completa-linux --atualizar --sim --completa --relatorio "$OUT/completa-linux.json"
saida_linux=$status
[ "$saida_linux" -eq 0 ] || [ "$saida_linux" -eq 5 ] || { mostrar completa-linux; falha "a atualização do Linux terminou com $saida_linux"; }
retrato >"$OUT/oraculo.txt"

mexer
retrato >"$OUT/mexida.txt"
! cmp -s "$OUT/mexida.txt" "$OUT/oraculo.txt" || falha "mexer() não mudou as filiais"
win completa --atualizar --sim --completa --relatorio "$(windows "$OUT/completa.json")"
[ "$status" -eq "$saida_linux" ] || { mostrar completa; falha "a atualização completa terminou com $status; no Linux, $saida_linux"; }
saida_completa=$status
grep -q 'CONCLUÍDO COM SUCESSO...' "$OUT/completa.out" || { mostrar completa; falha "a atualização não disse CONCLUÍDO COM SUCESSO..."; }
retrato >"$OUT/completa.txt"
diff "$OUT/oraculo.txt" "$OUT/completa.txt" >&2 || falha "a atualização completa deixou as filiais diferentes do que o Linux deixa"
[ -s "$OUT/completa.json" ] || falha "a atualização completa não gravou o relatório"
diff <(normalizar "$OUT/completa-linux.json") <(normalizar "$OUT/completa.json") >&2 ||
    falha "o relatório JSON da atualização completa difere do Linux"
passo "atualização completa: as ${#FILIAIS[@]} filiais iguais, tabela a tabela, ao que o Linux deixa; o mesmo relatório JSON"

mexer
lin diferencas-linux --atualizar --sim --so-diferencas --relatorio "$OUT/diferencas-linux.json"
saida_linux=$status
[ "$saida_linux" -eq 0 ] || [ "$saida_linux" -eq 5 ] || { mostrar diferencas-linux; falha "--so-diferencas do Linux terminou com $saida_linux"; }
diff "$OUT/oraculo.txt" <(retrato) >&2 || falha "--so-diferencas do Linux não deixou as filiais como a completa"
mexer
win diferencas --atualizar --sim --so-diferencas --relatorio "$(windows "$OUT/diferencas.json")"
[ "$status" -eq "$saida_linux" ] || { mostrar diferencas; falha "--so-diferencas terminou com $status; no Linux, $saida_linux"; }
retrato >"$OUT/diferencas.txt"
diff "$OUT/oraculo.txt" "$OUT/diferencas.txt" >&2 || falha "--so-diferencas deixou as filiais diferentes do que o Linux deixa"
diff <(normalizar "$OUT/diferencas-linux.json") <(normalizar "$OUT/diferencas.json") >&2 ||
    falha "o relatório JSON de --so-diferencas difere do Linux"
passo "--so-diferencas: as filiais iguais ao que o Linux deixa; o mesmo relatório JSON (iguais, blocos)"

win verificar --verificar
[ "$status" -eq 0 ] || { mostrar verificar; falha "--verificar depois da atualização terminou com $status"; }
passo "--verificar depois da atualização: saída 0"

# --- Settings errors ----------------------------------------------------------
ERRADAS=$WORK/prefixo/drive_c/ProgramData/erradas
rm -rf "$ERRADAS" && install -d -m 700 "$ERRADAS"
{ cat "$CNF"; printf '\n[replicador]\ndiferencas=talvez\n'; } >"$ERRADAS/valor.cnf"
chmod 600 "$ERRADAS/valor.cnf"
win valor --atualizar --sim --config 'C:\ProgramData\erradas\valor.cnf'
[ "$status" -eq 6 ] && tr -s ' \n' ' ' <"$OUT/valor.err" | grep -qF 'diferencas, no grupo [replicador] de C:\ProgramData\erradas\valor.cnf, deve ser sim ou não, não "talvez"' ||
    { mostrar valor; falha "um valor errado em [replicador] terminou com $status"; }
install -m 666 "$CNF" "$ERRADAS/aberto.cnf"
win aberto --atualizar --sim --config 'C:\ProgramData\erradas\aberto.cnf'
[ "$status" -eq 6 ] && tr -s ' \n' ' ' <"$OUT/aberto.err" | grep -qF 'pode ser alterado por outros usuários' ||
    { mostrar aberto; falha "um arquivo de configuração que outros podem alterar terminou com $status"; }
install -m 644 "$CNF" "$ERRADAS/legivel.cnf"
win legivel --atualizar --sim --config 'C:\ProgramData\erradas\legivel.cnf'
[ "$status" -eq 6 ] && tr -s ' \n' ' ' <"$OUT/legivel.err" | grep -qF 'guarda senha e pode ser lido por Usuários ou Todos' ||
    { mostrar legivel; falha "um arquivo com senha que todos leem terminou com $status"; }
passo "configurações recusadas (um valor errado, um arquivo que outros alteram, uma senha que todos leem): saída 6"

# --- The history ----------------------------------------------------------------
[ -s "$HISTORICO" ] || falha "não há histórico em %LOCALAPPDATA%\\replicador-lumiara ($HISTORICO)"
# The two update runs and the two whose settings file was refused, as on
# Linux: neither the verification, which writes nothing, nor the line with
# a wrong value, which stops before the command, is a run of the history.
python3 - "$HISTORICO" "$saida_completa" "$saida_linux" <<'EOF' || { cat "$HISTORICO" >&2; falha "o histórico não tem as execuções feitas"; }
import json, sys
linhas = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8")]
vistas = [(l["comando"], l["saida"]) for l in linhas]
esperadas = [("atualizar", int(sys.argv[2])), ("atualizar", int(sys.argv[3])), ("atualizar", 6), ("atualizar", 6)]
assert vistas == esperadas, vistas
assert all(set(l["filiais"]) >= {"juazeiro", "crato", "saopedro", "cd"} for l in linhas)
EOF
win historico --historico 5
[ "$status" -eq 0 ] || { mostrar historico; falha "--historico terminou com $status"; }
[ "$(grep -c 'atualizar' "$OUT/historico.out")" -ge 4 ] ||
    { mostrar historico; falha "--historico não mostra as execuções"; }
passo "histórico em %LOCALAPPDATA%\\replicador-lumiara\\historico.jsonl, lido por --historico"
