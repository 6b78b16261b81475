#!/usr/bin/env bash
# One server of the running sandbox stopped and started again: the others keep
# running and their data, and the server comes back with the data it had.
# Needs the sandbox up (REPLICADOR_CONFIG set, as for the other tests).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
[ -n "${REPLICADOR_CONFIG:-}" ] || { echo "REPLICADOR_CONFIG não definido (scripts/sandbox.sh start)" >&2; exit 1; }
SANDBOX=$(dirname "$REPLICADOR_CONFIG")
SB() { bash "$ROOT/scripts/sandbox.sh" "$@"; }
sql() { SB sql "$1" "$SANDBOX" -N -e "$2"; }
falhas=0
falha() { echo "FALHA: $*" >&2; falhas=$((falhas + 1)); }

marca() {
    sql "$1" "create table if not exists beleza.marca_do_teste (v varchar(20));
              delete from beleza.marca_do_teste; insert into beleza.marca_do_teste values ('$2')"
}
le_marca() { sql "$1" "select v from beleza.marca_do_teste" 2>/dev/null || echo "sem resposta"; }
trap 'SB start-one crato "$SANDBOX" >/dev/null 2>&1 || true
      for s in crato juazeiro; do sql "$s" "drop table if exists beleza.marca_do_teste" >/dev/null 2>&1 || true; done' EXIT

marca crato "de-crato"
marca juazeiro "de-juazeiro"
pid_juazeiro=$(cat "$SANDBOX/juazeiro.pid")

SB stop-one crato "$SANDBOX" 2>/dev/null || falha "stop-one crato saiu com $?"
estado=$(SB status "$SANDBOX" || true)
grep -qE '^crato +127\.0\.0\.1:[0-9]+ +stopped' <<<"$estado" || falha "crato não parou: $estado"
[ "$(grep -c running <<<"$estado")" -eq $(($(wc -l <"$SANDBOX/servers") - 1)) ] ||
    falha "outro servidor parou junto: $estado"
[ "$(le_marca juazeiro)" = de-juazeiro ] || falha "juazeiro perdeu seus dados"
[ "$(cat "$SANDBOX/juazeiro.pid")" = "$pid_juazeiro" ] || falha "juazeiro foi reiniciado"
if sql crato "select 1" >/dev/null 2>&1; then falha "crato ainda responde"; fi
SB stop-one crato "$SANDBOX" 2>/dev/null || falha "stop-one de um servidor parado não é inofensivo"

SB start-one crato "$SANDBOX" 2>/dev/null || falha "start-one crato saiu com $?"
SB status "$SANDBOX" >/dev/null || falha "nem todos rodam depois do start-one"
[ "$(le_marca crato)" = de-crato ] || falha "crato voltou sem os dados que tinha: $(le_marca crato)"
[ "$(le_marca juazeiro)" = de-juazeiro ] || falha "juazeiro perdeu seus dados"
SB start-one crato "$SANDBOX" 2>/dev/null || falha "start-one de um servidor que roda não é inofensivo"

if SB stop-one matriz "$SANDBOX" 2>/dev/null; then falha "stop-one aceitou um servidor desconhecido"; fi

[ "$falhas" -eq 0 ] || exit 1
echo "sandbox.sh: um servidor parado e iniciado com seus dados"
