#!/usr/bin/env bash
# Configures and builds into build/ (or $REPLICADOR_BUILD): everything, tests
# included, or only the targets named (scripts/build.sh replicador-lumiara
# builds the program alone, as run-local.sh does).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${REPLICADOR_BUILD:-$ROOT/build}
# REPLICADOR_WINDOWS=ON: the tests build the Windows program and run it
# under Wine (LUMIARA_TESTE_WINDOWS; scripts/test.sh sets it).
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE:-RelWithDebInfo} \
    ${REPLICADOR_WINDOWS:+-DLUMIARA_TESTE_WINDOWS=$REPLICADOR_WINDOWS} >/dev/null
alvos=()
for alvo in "$@"; do alvos+=(--target "$alvo"); done
cmake --build "$BUILD" -j"$(nproc 2>/dev/null || echo 2)" "${alvos[@]}"
