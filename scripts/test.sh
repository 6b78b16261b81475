#!/usr/bin/env bash
# The whole test suite on a fresh machine: installs what is missing, builds,
# starts six throwaway servers on loopback (the five of the chain and a store
# the tests add through the settings, iguatu), runs ctest, stops the servers.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

bash "$ROOT/scripts/deps.sh" --testes
# The Windows program too, built and run under Wine (REPLICADOR_WINDOWS=OFF
# leaves it out).
export REPLICADOR_WINDOWS=${REPLICADOR_WINDOWS:-ON}
bash "$ROOT/scripts/build.sh"

BUILD=${REPLICADOR_BUILD:-$ROOT/build}
export REPLICADOR_SANDBOX_PORT=${REPLICADOR_SANDBOX_PORT:-33160}
export REPLICADOR_SANDBOX_LOJAS_EXTRAS=${REPLICADOR_SANDBOX_LOJAS_EXTRAS-iguatu}
SANDBOX=${TMPDIR:-/tmp}/replicador-teste-$(id -u)
trap 'bash "$ROOT/scripts/sandbox.sh" stop "$SANDBOX" >/dev/null 2>&1 || true' EXIT
bash "$ROOT/scripts/sandbox.sh" start "$SANDBOX" >/dev/null
export REPLICADOR_CONFIG=$SANDBOX/replicador.cnf
export QT_QPA_PLATFORM=offscreen

cd "$BUILD"
ctest --output-on-failure "$@"
