#!/usr/bin/env bash
# scripts/deps.sh on a machine that runs its own MariaDB: apt-get, dpkg-query,
# sudo and the service managers are replaced by recorders, so nothing is
# installed. Installing what is missing must never stop, start or restart a
# service, nor install the packaged server with its service.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/deps-servico.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
LOG=$WORK/log
falhas=0
falha() { echo "FALHA: $*" >&2; falhas=$((falhas + 1)); }

mkdir "$WORK/bin"
cat >"$WORK/bin/dpkg-query" <<'F'
#!/bin/sh
for p; do :; done
for f in $FALTAM; do [ "$f" = "$p" ] && exit 1; done
printf 'install ok installed'
F
cat >"$WORK/bin/apt-get" <<'F'
#!/bin/sh
echo "apt-get $*" >>"$LOG"
if [ "$1" = install ] || [ "$2" = install ] || [ "$3" = install ]; then
    if [ -x /usr/sbin/policy-rc.d ]; then
        /usr/sbin/policy-rc.d mariadb start; echo "politica mariadb $?" >>"$LOG"
        /usr/sbin/policy-rc.d cron start; echo "politica cron $?" >>"$LOG"
    else
        echo "sem politica" >>"$LOG"
    fi
fi
F
for p in systemctl service invoke-rc.d deb-systemd-invoke mariadb-admin; do
    printf '#!/bin/sh\necho "PROIBIDO %s $*" >>"$LOG"\n' "$p" >"$WORK/bin/$p"
done
printf '#!/bin/sh\nexec "$@"\n' >"$WORK/bin/sudo"
chmod +x "$WORK/bin/"*
export LOG PATH="$WORK/bin:$PATH"

if [ "${1:-}" != --sem-servico ]; then
politica_antes=$(cat /usr/sbin/policy-rc.d 2>/dev/null || echo ausente)

# Nothing missing: nothing runs.
FALTAM="" bash "$ROOT/scripts/deps.sh" || falha "deps.sh sem nada a instalar saiu com $?"
[ ! -s "$LOG" ] || falha "deps.sh sem nada a instalar chamou: $(cat "$LOG")"

# The server's programs and a test tool missing, the machine's service installed.
: >"$LOG"
FALTAM="mariadb-server-core lintian" bash "$ROOT/scripts/deps.sh" --testes ||
    falha "deps.sh --testes saiu com $?"
grep -q '^apt-get .*install .*mariadb-server-core.*lintian' "$LOG" || falha "não instalou o que faltava: $(cat "$LOG")"
if grep -q 'PROIBIDO' "$LOG"; then falha "mexeu num serviço: $(grep PROIBIDO "$LOG")"; fi
if grep -qE 'install .*mariadb-server( |$)' "$LOG"; then falha "instalou o servidor com serviço"; fi
if grep -q 'politica mariadb 0' "$LOG"; then falha "o serviço poderia ser iniciado durante a instalação"; fi
[ "$(cat /usr/sbin/policy-rc.d 2>/dev/null || echo ausente)" = "$politica_antes" ] ||
    falha "/usr/sbin/policy-rc.d mudou"
fi

# A machine with no MariaDB service and no policy of its own: the install runs
# under a policy that forbids starting MariaDB only, and the policy goes away.
# Where this machine has either, the case runs in a mount namespace of its own
# that hides them (root and unshare needed).
sem_servico() {
    local f
    for f in /lib/systemd/system/mariadb.service /lib/systemd/system/mysql.service /etc/init.d/mariadb /etc/init.d/mysql; do
        [ -e "$f" ] && return 1
    done
    [ ! -e /usr/sbin/policy-rc.d ]
}
caso_sem_servico() {
    : >"$LOG"
    FALTAM="mariadb-server-core mariadb-server mysql-server default-mysql-server" bash "$ROOT/scripts/deps.sh" ||
        falha "deps.sh sem serviço saiu com $?"
    grep -q 'politica mariadb 101' "$LOG" || falha "a instalação não impediu o início do MariaDB: $(cat "$LOG")"
    grep -q 'politica cron 0' "$LOG" || falha "a política impediu outro serviço: $(cat "$LOG")"
    [ ! -e /usr/sbin/policy-rc.d ] || falha "a política temporária ficou em /usr/sbin/policy-rc.d"
}
if [ "${1:-}" = --sem-servico ]; then
    sem_servico || { echo "FALHA: o espaço de montagem ainda mostra um serviço ou uma política" >&2; exit 1; }
    caso_sem_servico
    exit $((falhas > 0))
elif [ "$(id -u)" -eq 0 ] && sem_servico; then
    caso_sem_servico
elif [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null && unshare -m true 2>/dev/null; then
    mkdir "$WORK/sbin" "$WORK/vazia"
    cp -a /usr/sbin/. "$WORK/sbin/"
    rm -f "$WORK/sbin/policy-rc.d"
    unshare -m bash -c 'set -e
        mount --bind "$1/sbin" /usr/sbin
        for d in /lib/systemd/system /usr/lib/systemd/system /etc/init.d; do
            [ -d "$d" ] && mount --bind "$1/vazia" "$d"
        done
        exec bash "$2" --sem-servico' _ "$WORK" "${BASH_SOURCE[0]}" || falha "caso sem serviço"
else
    echo "máquina com serviço MariaDB ou com /usr/sbin/policy-rc.d próprio, sem root ou unshare: caso da política temporária não exercido"
fi

[ "$falhas" -eq 0 ] || exit 1
echo "deps.sh: nenhum serviço tocado"
