#!/usr/bin/env bash
# Compiles the core (db/, replication/, maintenance/) and the program's
# resources for 64-bit Windows with Debian's MinGW-w64, so that what would
# not build there shows here. Static libraries only: there is no Windows Qt
# (which the front ends need) or Connector/C on this machine to link against,
# so Connector/C's headers come from Debian's libmariadb-dev. scripts/deps.sh --testes
# installs the compiler.
#
# Usage: scripts/windows-cruzado.sh [BUILD_DIR]   (default: build-mingw)
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${1:-$ROOT/build-mingw}
command -v x86_64-w64-mingw32-g++-posix >/dev/null ||
    { echo "windows-cruzado: falta o compilador x86_64-w64-mingw32-g++-posix (bash scripts/deps.sh --testes)" >&2; exit 1; }
[ -r /usr/include/mariadb/mysql.h ] ||
    { echo "windows-cruzado: faltam os cabeçalhos do MariaDB Connector/C (bash scripts/deps.sh)" >&2; exit 1; }

mkdir -p "$BUILD"
cmake -S "$ROOT" -B "$BUILD" \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DLUMIARA_JANELA=OFF -DBUILD_TESTING=OFF \
    -DMARIADB_INCLUDE_DIR=/usr/include/mariadb >"$BUILD/configure.log" 2>&1 ||
    { cat "$BUILD/configure.log" >&2; exit 1; }
cmake --build "$BUILD" -j"${LUMIARA_JOBS:-2}"

# The program's Windows resources (icon, manifest), as the resource compiler reads them.
for rc in "$ROOT"/packaging/windows/*.rc; do
    x86_64-w64-mingw32-windres -i "$rc" -o "$BUILD/$(basename "$rc").o"
done
