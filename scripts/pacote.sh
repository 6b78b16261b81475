#!/usr/bin/env bash
# Builds the Debian package for a store's machine: installs what building it
# needs (scripts/deps.sh), configures a build of its own without the tests,
# with Debian's build flags (dpkg-buildflags, hardening included, as Debian's
# own packages are built), and makes the .deb with CPack. The path of the
# .deb is the last line printed:
#
#     DEB=$(bash scripts/pacote.sh | tail -n 1) && sudo apt install "$DEB"
#
# The build folder is build-pacote/ (or $REPLICADOR_PACOTE_BUILD). It is kept:
# a second run builds only what changed since the first (and the objects of a
# first build pass through ccache, when installed, so even a removed folder
# rebuilds from the cache).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${REPLICADOR_PACOTE_BUILD:-$ROOT/build-pacote}

cd "$ROOT"
bash "$ROOT/scripts/deps.sh" >&2

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
eval "$(dpkg-buildflags --export=sh)"
# CMake reads CFLAGS, CXXFLAGS and LDFLAGS but not CPPFLAGS (_FORTIFY_SOURCE);
# debhelper's cmake step joins them the same way.
export CFLAGS="$CFLAGS $CPPFLAGS" CXXFLAGS="$CXXFLAGS $CPPFLAGS"
lancador=()
if [ -z "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ] && command -v ccache >/dev/null; then
    lancador=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF "${lancador[@]}" >&2
cmake --build "$BUILD" -j"$(nproc 2>/dev/null || echo 2)" >&2

rm -rf "$BUILD/pacotes"
(cd "$BUILD" && cpack -G DEB -B "$BUILD/pacotes") >&2
DEB=$(ls "$BUILD"/pacotes/replicador-lumiara_*.deb 2>/dev/null | head -n 1)
[ -n "$DEB" ] || { echo "pacote: cpack terminou sem replicador-lumiara_*.deb" >&2; exit 1; }
echo "$DEB"
