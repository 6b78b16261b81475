#!/usr/bin/env bash
# Installs what building, testing and running the replicator need on Debian 12
# (or a later Debian/Ubuntu), when something is missing. Idempotent.
# Packaging: cpack's .deb reads the libraries' dependencies with file and
# dpkg-shlibdeps (build-essential brings dpkg-dev); desktop-file-utils checks
# the menu entry; MinGW-w64 compiles the core for Windows.
set -euo pipefail

PACKAGES=(build-essential cmake pkg-config
          qt6-base-dev qt6-base-dev-tools qt6-translations-l10n libgl-dev fonts-dejavu-core
          libmariadb-dev mariadb-server mariadb-client
          libgtest-dev googletest openssl
          file desktop-file-utils g++-mingw-w64-x86-64-posix)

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
