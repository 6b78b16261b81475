#!/usr/bin/env bash
# Tries the replicator on this machine: installs what is missing (not the
# tools only the tests use: scripts/deps.sh without --testes), builds the
# program alone (the tests are built by scripts/test.sh, in the same build
# folder, reusing what this built), starts five local servers of its own, on
# their own ports and folder (a sample catalogue at Central, empty branches)
# and opens the window pointed at them. Without a display, runs the update
# headless instead and shows what each branch received.
# Extra arguments go to the program (e.g. --manutencao, or --atualizar --sim).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

bash "$ROOT/scripts/deps.sh"
BUILD=${REPLICADOR_BUILD:-$ROOT/build}
if [ ! -x "$BUILD/app/replicador-lumiara" ]; then
    echo "Compilando o programa pela primeira vez (só o programa; os testes, só com scripts/test.sh):"
    echo "uns 5 minutos de processador, uns 3 minutos numa máquina de 2 núcleos sem outra carga,"
    echo "e uns 250 MB em $BUILD. As próximas vezes compilam só o que mudou."
fi
bash "$ROOT/scripts/build.sh" replicador-lumiara
SANDBOX=${REPLICADOR_SANDBOX:-${TMPDIR:-/tmp}/replicador-sandbox-$(id -u)}
bash "$ROOT/scripts/sandbox.sh" start "$SANDBOX" >/dev/null
CONFIG=$SANDBOX/replicador.cnf
BASE=$(cat "$SANDBOX/port" 2>/dev/null || echo "${REPLICADOR_SANDBOX_PORT:-33060}")
echo "Servidores locais em execução nas portas $((BASE + 1)) a $((BASE + 5)) de 127.0.0.1; configuração: $CONFIG"
echo "Para pará-los e liberar o disco: scripts/sandbox.sh stop $SANDBOX && rm -rf $SANDBOX"

if [ $# -gt 0 ]; then
    exec "$BUILD/app/replicador-lumiara" --config "$CONFIG" "$@"
elif [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    exec "$BUILD/app/replicador-lumiara" --config "$CONFIG"
else
    echo "Sem tela gráfica: atualizando as filiais sem janela."
    "$BUILD/app/replicador-lumiara" --config "$CONFIG" --atualizar --sim
    for s in juazeiro crato saopedro cd; do
        printf '%-9s ' "$s"
        bash "$ROOT/scripts/sandbox.sh" sql "$s" "$SANDBOX" -N -e \
            "select concat(count(*), ' produtos') from cadprod" 2>/dev/null | tr '\n' ' '
        echo
    done
fi
