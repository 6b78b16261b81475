#!/usr/bin/env bash
# Installs what the replicator needs on Debian 12 (or a later Debian/Ubuntu),
# when something is missing. Idempotent.
#
#   scripts/deps.sh            building and running: compiler, CMake, Qt 6,
#                              MariaDB Connector/C, the programs the local
#                              servers run (mariadbd and mariadb-install-db,
#                              from mariadb-server-core, and the client),
#                              GoogleTest (the test command builds the tests)
#                              and what cpack's .deb needs (file and
#                              dpkg-shlibdeps, from dpkg-dev)
#   scripts/deps.sh --testes   also what only the test suite uses: the
#                              MinGW-w64 cross-compilers and Ninja (the
#                              Windows program, with Connector/C and Qt Core
#                              built from Debian's sources: scripts/windows.sh;
#                              dpkg-dev's dpkg-source unpacks them), wine64
#                              (that program run against the local servers),
#                              xvfb and xdotool (its window run on a display
#                              of its own and driven there) and python3 (its reports compared with the
#                              Linux program's), lintian and desktop-file-utils
#                              (the package and its menu entry checked) and
#                              systemd's systemd-analyze (the units checked;
#                              nothing is started), libseccomp-dev (the
#                              service's command run under its system-call
#                              filter), openssl (the TLS tests'
#                              certificates) and man-db (the manual read by
#                              man --warnings)
#
# A MariaDB (or MySQL) service of the machine is never stopped, started or
# reconfigured: the local servers are this project's own processes, on their
# own ports and folders, and need no service. Only the server's programs are
# installed (mariadb-server-core has no service). Should the packages still
# bring a MariaDB service onto a machine that had none, a temporary
# /usr/sbin/policy-rc.d keeps it from being started during the install; it is
# only written when the machine has no such file, and removed afterwards.
set -euo pipefail

PACKAGES=(build-essential dpkg-dev file cmake pkg-config
          qt6-base-dev qt6-base-dev-tools qt6-translations-l10n libgl-dev fonts-dejavu-core
          libmariadb-dev mariadb-server-core mariadb-client
          libgtest-dev googletest)
case "${1:-}" in
    "") ;;
    --testes) PACKAGES+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix ninja-build wine64 xvfb xdotool
                         python3 lintian desktop-file-utils systemd libseccomp-dev openssl man-db groff-base) ;;
    *) echo "uso: scripts/deps.sh [--testes]" >&2; exit 2 ;;
esac

instalado() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

missing=()
for p in "${PACKAGES[@]}"; do
    instalado "$p" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "deps: installing ${missing[*]}" >&2
SUDO=
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "deps: run as root or install sudo" >&2; exit 1; }
    SUDO=sudo
fi

# Is a MariaDB or MySQL service installed here? Then it is the machine's own
# and nothing below may act on it: apt only adds the missing packages.
servico_instalado() {
    local f
    for f in /lib/systemd/system/mariadb.service /lib/systemd/system/mysql.service \
             /usr/lib/systemd/system/mariadb.service /usr/lib/systemd/system/mysql.service \
             /etc/systemd/system/mariadb.service /etc/systemd/system/mysql.service \
             /etc/init.d/mariadb /etc/init.d/mysql; do
        [ -e "$f" ] && return 0
    done
    instalado mariadb-server || instalado mysql-server || instalado default-mysql-server
}

POLICY=/usr/sbin/policy-rc.d
politica_nossa=no
remover_politica() {
    if [ "$politica_nossa" = yes ]; then
        $SUDO rm -f "$POLICY"
        politica_nossa=no
    fi
}
trap remover_politica EXIT
trap 'remover_politica; exit 130' INT
trap 'remover_politica; exit 143' TERM
if ! servico_instalado && [ ! -e "$POLICY" ]; then
    # invoke-rc.d and deb-systemd-invoke ask it before starting a service:
    # 101 forbids the action; the answer for every other service is the one
    # they assume when the file is absent.
    printf '%s\n' '#!/bin/sh' \
        '# Written by the replicator'"'"'s scripts/deps.sh for one install; removed after it.' \
        'case "$1" in mariadb|mariadb.service|mysql|mysql.service) exit 101 ;; esac' \
        'exit 0' | $SUDO tee "$POLICY" >/dev/null
    $SUDO chmod 755 "$POLICY"
    politica_nossa=yes
fi

$SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
remover_politica
