#!/usr/bin/env bash
# Installs what the replicator needs on Debian 12 (or a later Debian/Ubuntu),
# when something is missing. Idempotent.
#
#   scripts/deps.sh            building and running: compiler, CMake, Qt 6,
#                              MariaDB Connector/C, the local MariaDB servers,
#                              GoogleTest (scripts/build.sh builds the tests
#                              too), and what cpack's .deb needs (file and
#                              dpkg-shlibdeps, from dpkg-dev)
#   scripts/deps.sh --testes   also what only the test suite uses: the
#                              MinGW-w64 cross-compilers and Ninja (the
#                              Windows program, with Connector/C and Qt Core
#                              built from Debian's sources: scripts/windows.sh;
#                              dpkg-dev's dpkg-source unpacks them), wine64
#                              (that program run against the local servers)
#                              and python3 (its reports compared with the
#                              Linux program's), lintian and desktop-file-utils
#                              (the package and its menu entry checked) and
#                              systemd's systemd-analyze (the units checked;
#                              nothing is started), libseccomp-dev (the
#                              service's command run under its system-call
#                              filter) and openssl (the TLS tests'
#                              certificates)
set -euo pipefail

PACKAGES=(build-essential dpkg-dev file cmake pkg-config
          qt6-base-dev qt6-base-dev-tools qt6-translations-l10n libgl-dev fonts-dejavu-core
          libmariadb-dev mariadb-server mariadb-client
          libgtest-dev googletest)
case "${1:-}" in
    "") ;;
    --testes) PACKAGES+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix ninja-build wine64 python3
                         lintian desktop-file-utils systemd libseccomp-dev openssl) ;;
    *) echo "uso: scripts/deps.sh [--testes]" >&2; exit 2 ;;
esac

missing=()
for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "deps: installing ${missing[*]}" >&2
SUDO=
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "deps: run as root or install sudo" >&2; exit 1; }
    SUDO=sudo
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
# The packaged server must not hold the ports or data of the sandbox; it is
# not needed running.
if command -v systemctl >/dev/null && systemctl is-active --quiet mariadb 2>/dev/null; then
    $SUDO systemctl stop mariadb || true
fi
