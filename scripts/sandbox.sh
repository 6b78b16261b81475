#!/usr/bin/env bash
#
# sandbox.sh - five throwaway MariaDB servers on 127.0.0.1 that stand in for
# the store servers: the head office "central" and the branches "juazeiro",
# "crato", "saopedro" and "cd". Used by the tests and for trying the
# replicator by hand.
#
# Usage:
#   scripts/sandbox.sh start  [DIR] [--empty]   start the five servers, load the
#                                               schema on all and the sample
#                                               catalogue on central
#   scripts/sandbox.sh stop   [DIR]             stop them (harmless if stopped)
#   scripts/sandbox.sh status [DIR]             show what runs (exit 0 when all
#                                               five run, 3 otherwise)
#   scripts/sandbox.sh reset  [DIR] [--empty]   re-create schema and sample on
#                                               the running servers
#   scripts/sandbox.sh sql NAME [DIR] [ARGS...] mariadb client on server NAME;
#                                               ARGS go to the client
#   scripts/sandbox.sh stop-one NAME [DIR]      stop server NAME only; the
#                                               others keep running, and
#                                               NAME keeps its data
#   scripts/sandbox.sh start-one NAME [DIR]     start server NAME again with
#                                               the data it had (the sandbox
#                                               must have been started)
#
# DIR defaults to $REPLICADOR_SANDBOX, else ${TMPDIR:-/tmp}/replicador-sandbox-UID.
# Ports: $REPLICADOR_SANDBOX_PORT (default 33060) + 1 central, + 2 juazeiro,
# + 3 crato, + 4 saopedro, + 5 cd. --empty leaves central's tables empty too.
# $REPLICADOR_SANDBOX_LOJAS_EXTRAS (e.g. "iguatu", or "iguatu,barbalha") adds
# servers after those five, on the next ports (+ 6, + 7, ...), with the same
# schema: stores a settings file can add with "lojas =". Their groups go into
# replicador.cnf, but not the "lojas =" line: a test that serves them writes
# its own. start records the servers in DIR/servers; stop, status, reset and
# sql act on the recorded ones.
# $REPLICADOR_SANDBOX_TIMEOUT (default 60) bounds the wait, in seconds, for a
# server to come up or to go down. With $REPLICADOR_SANDBOX_INNODB=default
# the servers keep MariaDB's own InnoDB settings, as a store's server does:
# its durability (a log flush at every commit, the doublewrite buffer on) and
# its sizes (buffer pool, redo log, log buffer). Otherwise they trade them
# for speed and a small footprint (innodb_flush_log_at_trx_commit=2, no
# doublewrite, a 64M buffer pool, an 8M redo log, a 4M log buffer).
#
# start always begins from fresh data directories (copies of DIR/template,
# installed on the first start), so nothing survives a stop. When all five
# already run, start only checks the logins and prints the paths again; when
# only some run (after stop-one), start restarts all from fresh data, so
# bring one server back with start-one instead. stop-one and start-one touch
# no other server and no data: a store that went down and came back.
# start prints the path of replicador.cnf as the only line on standard output
# (progress goes to standard error), so CNF=$(scripts/sandbox.sh start) works.
#
# What lands in DIR:
#   replicador.cnf        option file for the replicator (MariaDB Connector/C):
#                         [client] with account and database, one group per
#                         server ([central], [juazeiro], ...) and the groups of
#                         the second connection set ([juazeiro-lote], ...)
#   env                   REPLICADOR_CONFIG=..., REPLICADOR_SANDBOX=... and
#                         REPLICADOR_SANDBOX_PORT=... lines (sourceable)
#   password              the generated root password (mode 600)
#   admin.cnf             client options used by this script
#   template/             freshly installed data directory, copied for each start
#   NAME/                 data directory of server NAME
#   NAME.sock NAME.pid NAME.err NAME.load.log
#   tmp/                  the servers' temporary files
#   port                  base port of the running sandbox
#   servers               the servers it runs, one a line
#
# The servers log to tables (--log-output=TABLE) with the general log off;
# tests switch it on with SET GLOBAL general_log = ON and read
# mysql.general_log. start and reset switch it off and empty it again.

set -euo pipefail
umask 077

SERVERS=(central juazeiro crato saopedro cd)
EXTRAS=${REPLICADOR_SANDBOX_LOJAS_EXTRAS:-}
for extra in ${EXTRAS//,/ }; do
    case $extra in
        *[!a-z0-9]*) printf 'sandbox: error: REPLICADOR_SANDBOX_LOJAS_EXTRAS: "%s" is not a store id (a-z, 0-9)\n' "$extra" >&2; exit 1 ;;
        central | juazeiro | crato | saopedro | cd) printf 'sandbox: error: REPLICADOR_SANDBOX_LOJAS_EXTRAS: "%s" is already a server\n' "$extra" >&2; exit 1 ;;
    esac
    SERVERS+=("$extra")
done
unset extra
DATABASE=beleza
SCRIPT_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
SCHEMA_SQL=$SCRIPT_DIR/schema.sql
SAMPLE_SQL=$SCRIPT_DIR/sample.sql
TIMEOUT=${REPLICADOR_SANDBOX_TIMEOUT:-60}
case $TIMEOUT in
    '' | *[!0-9]*) TIMEOUT=60 ;;
esac

say() { printf 'sandbox: %s\n' "$*" >&2; }

# Milliseconds since the epoch, for the start-up and reset timings.
now_ms() {
    local t=${EPOCHREALTIME:-} frac
    if [ -z "$t" ]; then
        echo $(($(date +%s) * 1000))
        return
    fi
    t=${t/,/.} # the locale may use a decimal comma
    frac=${t#*.}000
    echo $((${t%.*} * 1000 + 10#${frac:0:3}))
}

# Seconds since $1 (a value of now_ms), with one decimal.
elapsed() { local d=$(($(now_ms) - $1)); printf '%d.%d' $((d / 1000)) $((d % 1000 / 100)); }
die() { printf 'sandbox: error: %s\n' "$*" >&2; exit 1; }

usage() {
    sed -n '/^# Usage:/,/^# DIR defaults/p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
    exit 2
}

# --- programs ---------------------------------------------------------------

# mariadbd lives in /usr/sbin on Debian, which is not in a normal user's PATH.
find_program() {
    local name p
    for name in "$@"; do
        if p=$(command -v "$name" 2>/dev/null); then
            printf '%s\n' "$p"
            return 0
        fi
        for p in /usr/sbin /usr/local/sbin /usr/bin /usr/local/bin /usr/libexec; do
            if [ -x "$p/$name" ]; then
                printf '%s\n' "$p/$name"
                return 0
            fi
        done
    done
    return 1
}

find_programs() {
    MARIADBD=$(find_program mariadbd mysqld) || die "mariadbd not found (apt-get install mariadb-server)"
    INSTALL_DB=$(find_program mariadb-install-db mysql_install_db) || die "mariadb-install-db not found"
    CLIENT=$(find_program mariadb mysql) || die "mariadb client not found (apt-get install mariadb-client)"
    ADMIN=$(find_program mariadb-admin mysqladmin) || die "mariadb-admin not found"
}

# --- layout -----------------------------------------------------------------

set_dir() {
    local d=${1:-${REPLICADOR_SANDBOX:-${TMPDIR:-/tmp}/replicador-sandbox-$(id -u)}}
    case $d in
        /*) ;;
        *) d=$PWD/$d ;;
    esac
    DIR=${d%/}
}

port_of() {
    local i
    for i in "${!SERVERS[@]}"; do
        if [ "${SERVERS[$i]}" = "$1" ]; then
            echo $((BASE_PORT + i + 1))
            return 0
        fi
    done
    return 1
}

# The base port: the one recorded by the running sandbox, else the requested one.
set_base_port() {
    local requested=${REPLICADOR_SANDBOX_PORT:-33060}
    case $requested in
        '' | *[!0-9]*) die "REPLICADOR_SANDBOX_PORT must be a number, not '$requested'" ;;
    esac
    if [ "$requested" -lt 1 ] || [ "$requested" -gt 65530 ]; then
        die "REPLICADOR_SANDBOX_PORT must lie between 1 and 65530"
    fi
    BASE_PORT=$requested
    if [ -s "$DIR/port" ]; then
        BASE_PORT=$(cat "$DIR/port")
    fi
}

# The servers the running sandbox was started with, when it recorded them.
use_recorded_servers() {
    local recorded=()
    if [ -s "$DIR/servers" ]; then
        mapfile -t recorded <"$DIR/servers"
        SERVERS=("${recorded[@]}")
    fi
}

is_known_server() {
    local s
    for s in "${SERVERS[@]}"; do
        [ "$s" = "$1" ] && return 0
    done
    return 1
}

# --- processes --------------------------------------------------------------

# Is PID the mariadbd of server NAME of this sandbox? Guards against a stale
# pid file whose number now belongs to another process.
is_our_pid() {
    local pid=$1 name=$2
    case $pid in
        '' | *[!0-9]*) return 1 ;;
    esac
    kill -0 "$pid" 2>/dev/null || return 1
    if [ -r "/proc/$pid/cmdline" ]; then
        tr '\0' '\n' <"/proc/$pid/cmdline" | grep -qxF -- "--datadir=$DIR/$name" || return 1
    fi
    return 0
}

server_pid() {
    local f=$DIR/$1.pid pid
    [ -s "$f" ] || return 1
    pid=$(cat "$f" 2>/dev/null) || return 1
    is_our_pid "$pid" "$1" || return 1
    printf '%s\n' "$pid"
}

is_running() { server_pid "$1" >/dev/null; }

count_running() {
    local n=0 s
    for s in "${SERVERS[@]}"; do
        if is_running "$s"; then n=$((n + 1)); fi
    done
    echo "$n"
}

port_in_use() {
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# Options of every sandbox server. The template is installed with the same
# InnoDB settings.
common_server_options() {
    printf '%s\n' \
        "--tmpdir=$DIR/tmp" \
        --skip-name-resolve \
        --character-set-server=utf8mb4 \
        --collation-server=utf8mb4_general_ci \
        --skip-performance-schema \
        --innodb-use-native-aio=0 \
        --innodb-temp-data-file-path=ibtmp1:1M:autoextend \
        --innodb-buffer-pool-dump-at-shutdown=0 \
        --innodb-buffer-pool-load-at-startup=0 \
        --key-buffer-size=4M \
        --aria-pagecache-buffer-size=8M \
        --query-cache-type=0 \
        --table-open-cache=256 \
        --query-cache-size=0 \
        --max-allowed-packet=64M
    if [ "${REPLICADOR_SANDBOX_INNODB:-}" != default ]; then
        printf '%s\n' --innodb-buffer-pool-size=64M --innodb-log-file-size=8M --innodb-log-buffer-size=4M \
            --innodb-flush-log-at-trx-commit=2 --skip-innodb-doublewrite
    fi
    if [ "$(id -u)" -eq 0 ]; then
        printf '%s\n' --user=root
    fi
}

server_options() {
    local name=$1 port=$2
    # --no-defaults must come first: /etc/mysql/my.cnf is not ours to read.
    printf '%s\n' \
        --no-defaults \
        "--datadir=$DIR/$name" \
        "--socket=$DIR/$name.sock" \
        "--pid-file=$DIR/$name.pid" \
        "--log-error=$DIR/$name.err" \
        "--port=$port" \
        --bind-address=127.0.0.1 \
        --skip-networking=0 \
        --log-output=TABLE \
        --general-log=0 \
        --slow-query-log=0
    common_server_options
}

# --- files ------------------------------------------------------------------

ensure_password() {
    if [ ! -s "$DIR/password" ]; then
        # A new password means a new template: the old one holds the old password.
        rm -rf "$DIR/template" "$DIR/template.version"
        od -An -tx1 -N12 /dev/urandom | tr -d ' \n' >"$DIR/password"
        echo >>"$DIR/password"
    fi
    chmod 600 "$DIR/password"
    PASSWORD=$(head -n 1 "$DIR/password")
    [ -n "$PASSWORD" ] || die "empty password in $DIR/password"
}

write_admin_cnf() {
    cat >"$DIR/admin.cnf" <<EOF
# Client options of scripts/sandbox.sh (mariadb, mariadb-admin).
[client]
user=root
password=$PASSWORD
default-character-set=utf8mb4
EOF
    chmod 600 "$DIR/admin.cnf"
}

write_replicador_cnf() {
    local f=$DIR/replicador.cnf s
    {
        echo "# Store servers of the local sandbox, written by scripts/sandbox.sh."
        echo "# [client] holds the account and database of every connection; each"
        echo "# server has its own group, and the \"-lote\" groups describe the second"
        echo "# connection set (same servers, password given again)."
        echo "[client]"
        echo "user=root"
        echo "password=$PASSWORD"
        echo "database=$DATABASE"
        echo "host=127.0.0.1"
        echo "default-character-set=utf8mb4"
        for s in "${SERVERS[@]}"; do
            echo
            echo "[$s]"
            echo "host=127.0.0.1"
            echo "port=$(port_of "$s")"
        done
        for s in juazeiro crato saopedro; do
            echo
            echo "[$s-lote]"
            echo "host=127.0.0.1"
            echo "port=$(port_of "$s")"
            echo "password=$PASSWORD"
        done
    } >"$f.new"
    chmod 600 "$f.new"
    mv -f "$f.new" "$f"
}

write_env() {
    {
        printf 'REPLICADOR_CONFIG=%q\n' "$DIR/replicador.cnf"
        printf 'REPLICADOR_SANDBOX=%q\n' "$DIR"
        printf 'REPLICADOR_SANDBOX_PORT=%s\n' "$BASE_PORT"
    } >"$DIR/env"
    chmod 644 "$DIR/env"
}

# --- template ---------------------------------------------------------------

server_version() { "$MARIADBD" --version 2>/dev/null | head -n 1; }

# Installs the system tables once into DIR/template, with root@localhost and
# root@127.0.0.1 holding the sandbox password. Each start copies it.
ensure_template() {
    local version
    version=$(server_version)
    if [ -d "$DIR/template/mysql" ] && [ "$(cat "$DIR/template.version" 2>/dev/null)" = "$version" ]; then
        return 0
    fi
    say "installing the template data directory (once)"
    rm -rf "$DIR/template" "$DIR/template.new"
    mkdir -p "$DIR/template.new"
    local init=$DIR/template-init.sql
    cat >"$init" <<EOF
FLUSH PRIVILEGES;
DELETE FROM mysql.global_priv WHERE User = '' OR (User = 'root' AND Host NOT IN ('localhost', '127.0.0.1'));
DELETE FROM mysql.proxies_priv WHERE User = '' OR (User = 'root' AND Host NOT IN ('localhost', '127.0.0.1'));
FLUSH PRIVILEGES;
CREATE USER IF NOT EXISTS 'root'@'localhost';
CREATE USER IF NOT EXISTS 'root'@'127.0.0.1';
ALTER USER 'root'@'localhost' IDENTIFIED BY '$PASSWORD';
ALTER USER 'root'@'127.0.0.1' IDENTIFIED BY '$PASSWORD';
GRANT ALL PRIVILEGES ON *.* TO 'root'@'localhost' WITH GRANT OPTION;
GRANT ALL PRIVILEGES ON *.* TO 'root'@'127.0.0.1' WITH GRANT OPTION;
EOF
    local opts
    mapfile -t opts < <(common_server_options)
    if ! "$INSTALL_DB" --no-defaults \
        --datadir="$DIR/template.new" \
        --auth-root-authentication-method=normal \
        --skip-test-db \
        --extra-file="$init" \
        "${opts[@]}" >"$DIR/template.log" 2>&1; then
        rm -f "$init"
        tail -n 30 "$DIR/template.log" >&2
        die "mariadb-install-db failed (log: $DIR/template.log)"
    fi
    rm -f "$init"
    mv "$DIR/template.new" "$DIR/template"
    printf '%s\n' "$version" >"$DIR/template.version"
}

# --- start and stop ---------------------------------------------------------

launch() {
    local name=$1 port opts
    port=$(port_of "$name")
    mapfile -t opts < <(server_options "$name" "$port")
    # setsid: the servers outlive the shell (and its Ctrl-C) that started them.
    # -w only matters if setsid has to fork: the launcher then lives as long
    # as the server, which wait_up relies on.
    if command -v setsid >/dev/null 2>&1; then
        setsid -w "$MARIADBD" "${opts[@]}" </dev/null >>"$DIR/$name.err" 2>&1 9>&- &
    else
        "$MARIADBD" "${opts[@]}" </dev/null >>"$DIR/$name.err" 2>&1 9>&- &
    fi
    LAUNCHED[$name]=$!
}

ping_server() {
    "$ADMIN" --defaults-file="$DIR/admin.cnf" --socket="$DIR/$1.sock" \
        --connect-timeout=2 ping >/dev/null 2>&1
}

show_log_tail() {
    local name=$1
    if [ -s "$DIR/$name.err" ]; then
        printf -- '--- last lines of %s ---\n' "$DIR/$name.err" >&2
        tail -n 20 "$DIR/$name.err" >&2
        printf -- '---\n' >&2
    fi
}

# Waits until server NAME answers, or fails when it died or the deadline passed.
wait_up() {
    local name=$1 deadline=$2 launcher=${LAUNCHED[$1]:-}
    while :; do
        if ping_server "$name"; then
            return 0
        fi
        if ! is_running "$name" && { [ -z "$launcher" ] || ! kill -0 "$launcher" 2>/dev/null; }; then
            say "server $name (port $(port_of "$name")) exited during start-up"
            show_log_tail "$name"
            return 1
        fi
        if [ "$(date +%s)" -ge "$deadline" ]; then
            say "server $name (port $(port_of "$name")) did not answer within ${TIMEOUT}s"
            show_log_tail "$name"
            return 1
        fi
        sleep 0.1
    done
}

stop_servers() {
    stop_named "${SERVERS[@]}"
    rm -f "$DIR/port" "$DIR/servers"
}

# Stops the named servers of this sandbox and waits until they are gone.
stop_named() {
    local s pid stopped=() deadline
    for s in "$@"; do
        if pid=$(server_pid "$s"); then
            kill -TERM "$pid" 2>/dev/null || true
            stopped+=("$s:$pid")
        fi
    done
    if [ "${#stopped[@]}" -eq 0 ]; then
        if [ $# -eq 1 ]; then say "server $1 is not running in $DIR"; else say "no server running in $DIR"; fi
    else
        deadline=$(($(date +%s) + TIMEOUT))
        local entry alive
        while :; do
            alive=()
            for entry in "${stopped[@]}"; do
                if is_our_pid "${entry#*:}" "${entry%%:*}"; then alive+=("$entry"); fi
            done
            [ "${#alive[@]}" -eq 0 ] && break
            if [ "$(date +%s)" -ge "$deadline" ]; then
                for entry in "${alive[@]}"; do
                    say "server ${entry%%:*} (pid ${entry#*:}) did not stop within ${TIMEOUT}s; killing it"
                    kill -KILL "${entry#*:}" 2>/dev/null || true
                done
                sleep 0.5
                break
            fi
            sleep 0.1
        done
        say "stopped ${#stopped[@]} server(s) in $DIR"
    fi
    for s in "$@"; do
        rm -f "$DIR/$s.pid" "$DIR/$s.sock" "$DIR/$s.sock.lock"
    done
}

# Re-creates the database on server NAME: schema everywhere, sample on central.
load_server() {
    local name=$1 empty=$2 port
    port=$(port_of "$name")
    {
        # A client of the tests still holding a table must not hang us forever.
        echo "SET SESSION lock_wait_timeout = $TIMEOUT;"
        echo "SET GLOBAL general_log = OFF;"
        echo "TRUNCATE TABLE mysql.general_log;"
        echo "DROP DATABASE IF EXISTS $DATABASE;"
        echo "CREATE DATABASE $DATABASE CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;"
        echo "USE $DATABASE;"
        cat "$SCHEMA_SQL"
        if [ "$name" = central ] && [ "$empty" = no ]; then
            cat "$SAMPLE_SQL"
        fi
    } | "$CLIENT" --defaults-file="$DIR/admin.cnf" --protocol=TCP \
        --host=127.0.0.1 --port="$port" --batch >"$DIR/$name.load.log" 2>&1
}

load_all() {
    local empty=$1 s failed=0
    local -A jobs=()
    [ -r "$SCHEMA_SQL" ] || die "missing $SCHEMA_SQL"
    [ "$empty" = yes ] || [ -r "$SAMPLE_SQL" ] || die "missing $SAMPLE_SQL"
    for s in "${SERVERS[@]}"; do
        load_server "$s" "$empty" &
        jobs[$s]=$!
    done
    for s in "${SERVERS[@]}"; do
        if ! wait "${jobs[$s]}"; then
            say "loading the schema on $s (port $(port_of "$s")) failed:"
            tail -n 20 "$DIR/$s.load.log" >&2
            failed=1
        fi
    done
    return "$failed"
}

print_summary() {
    local s
    for s in "${SERVERS[@]}"; do
        printf 'sandbox:   %-9s 127.0.0.1:%s\n' "$s" "$(port_of "$s")" >&2
    done
    say "config: $DIR/replicador.cnf (source $DIR/env for REPLICADOR_CONFIG)"
    printf '%s\n' "$DIR/replicador.cnf"
}

# Checks that every running server takes a TCP login with the sandbox password.
verify_logins() {
    local s
    for s in "${SERVERS[@]}"; do
        "$CLIENT" --defaults-file="$DIR/admin.cnf" --protocol=TCP --host=127.0.0.1 \
            --port="$(port_of "$s")" --batch --skip-column-names \
            -e "SELECT 1" >/dev/null 2>&1 ||
            die "server $s runs but refuses the root login on 127.0.0.1:$(port_of "$s")"
    done
}

take_lock() {
    if command -v flock >/dev/null 2>&1; then
        exec 9>"$DIR/.lock"
        flock -w $((TIMEOUT * 2)) 9 || die "another sandbox.sh is busy with $DIR"
    fi
}

cmd_start() {
    local empty=$1 running requested=${REPLICADOR_SANDBOX_PORT:-33060}
    mkdir -p "$DIR" "$DIR/tmp"
    chmod 700 "$DIR"
    take_lock
    # A sandbox started with other servers is stopped first, all of them.
    if [ -s "$DIR/servers" ] && [ "$(cat "$DIR/servers")" != "$(printf '%s\n' "${SERVERS[@]}")" ]; then
        local wanted=("${SERVERS[@]}")
        set_base_port
        use_recorded_servers
        say "the sandbox in $DIR runs other servers; restarting"
        stop_servers
        SERVERS=("${wanted[@]}")
    fi
    set_base_port
    running=$(count_running)
    if [ "$running" -eq "${#SERVERS[@]}" ]; then
        if [ -n "${REPLICADOR_SANDBOX_PORT:-}" ] && [ "$requested" != "$BASE_PORT" ]; then
            die "the sandbox in $DIR already runs on ports $((BASE_PORT + 1))-$((BASE_PORT + ${#SERVERS[@]})); stop it first"
        fi
        ensure_password
        write_admin_cnf
        verify_logins
        write_replicador_cnf
        write_env
        say "already running in $DIR (data left as it is; use reset to reload)"
        print_summary
        return 0
    fi
    if [ "$running" -gt 0 ]; then
        say "only $running of ${#SERVERS[@]} servers run in $DIR; restarting all"
        stop_servers
    fi
    rm -f "$DIR/port"
    set_base_port

    local s sock
    for s in "${SERVERS[@]}"; do
        sock="$DIR/$s.sock"
        [ "${#sock}" -lt 100 ] || die "socket path too long ($sock); choose a shorter DIR"
        if port_in_use "$(port_of "$s")"; then
            die "port $(port_of "$s") on 127.0.0.1 is already in use (set REPLICADOR_SANDBOX_PORT to another base)"
        fi
    done

    local t0
    t0=$(now_ms)
    ensure_password
    write_admin_cnf
    ensure_template
    # The old data directories are moved aside and deleted while the new
    # servers start: deleting them first would cost more than the start.
    local trash=$DIR/.trash.$$ cleaner
    mkdir -p "$trash"
    for s in "${SERVERS[@]}"; do
        if [ -e "$DIR/$s" ]; then mv "$DIR/$s" "$trash/$s"; fi
        rm -f "$DIR/$s.pid" "$DIR/$s.sock" "$DIR/$s.sock.lock" "$DIR/$s.err" "$DIR/$s.load.log"
        cp -a "$DIR/template" "$DIR/$s"
    done
    rm -rf "${DIR:?}"/.trash.* 9>&- &
    cleaner=$!

    declare -gA LAUNCHED=()
    for s in "${SERVERS[@]}"; do
        launch "$s"
    done
    local deadline failed=0
    deadline=$(($(date +%s) + TIMEOUT))
    for s in "${SERVERS[@]}"; do
        wait_up "$s" "$deadline" || failed=1
    done
    if [ "$failed" -ne 0 ]; then
        stop_servers >/dev/null 2>&1 || true
        die "start failed; the server logs are in $DIR"
    fi
    echo "$BASE_PORT" >"$DIR/port"
    printf '%s\n' "${SERVERS[@]}" >"$DIR/servers"

    if ! load_all "$empty"; then
        die "start failed while loading the schema; servers left running (scripts/sandbox.sh stop)"
    fi
    write_replicador_cnf
    write_env
    wait "$cleaner" || true
    say "started ${#SERVERS[@]} servers in $(elapsed "$t0")s$([ "$empty" = yes ] && echo ', all empty')"
    print_summary
}

cmd_stop() {
    if [ ! -d "$DIR" ]; then
        say "no sandbox in $DIR"
        return 0
    fi
    take_lock
    set_base_port
    use_recorded_servers
    stop_servers
}

cmd_status() {
    local s pid n=0
    if [ -d "$DIR" ]; then
        set_base_port
        use_recorded_servers
    else
        BASE_PORT=${REPLICADOR_SANDBOX_PORT:-33060}
    fi
    for s in "${SERVERS[@]}"; do
        if [ -d "$DIR" ] && pid=$(server_pid "$s"); then
            printf '%-9s 127.0.0.1:%s  running (pid %s)\n' "$s" "$(port_of "$s")" "$pid"
            n=$((n + 1))
        else
            printf '%-9s 127.0.0.1:%s  stopped\n' "$s" "$(port_of "$s")"
        fi
    done
    if [ "$n" -eq "${#SERVERS[@]}" ]; then
        printf 'config    %s\n' "$DIR/replicador.cnf"
        return 0
    fi
    return 3
}

cmd_reset() {
    local empty=$1
    [ -d "$DIR" ] || die "no sandbox in $DIR (use start)"
    take_lock
    set_base_port
    use_recorded_servers
    [ "$(count_running)" -eq "${#SERVERS[@]}" ] || die "the sandbox in $DIR is not running (use start)"
    ensure_password
    write_admin_cnf
    local t0
    t0=$(now_ms)
    load_all "$empty" || die "reset failed"
    say "reset done in $(elapsed "$t0")s$([ "$empty" = yes ] && echo ', all empty')"
}

# The sandbox must have been started: its ports and servers are recorded.
require_started() {
    [ -d "$DIR" ] && [ -s "$DIR/servers" ] && [ -s "$DIR/port" ] ||
        die "no sandbox started in $DIR (use start)"
    set_base_port
    use_recorded_servers
    is_known_server "$1" || die "unknown server '$1' (one of: ${SERVERS[*]})"
}

cmd_stop_one() {
    local name=$1
    [ -d "$DIR" ] || die "no sandbox in $DIR (use start)"
    take_lock
    require_started "$name"
    stop_named "$name"
}

cmd_start_one() {
    local name=$1
    [ -d "$DIR" ] || die "no sandbox in $DIR (use start)"
    take_lock
    require_started "$name"
    if is_running "$name"; then
        say "server $name already runs on 127.0.0.1:$(port_of "$name")"
        return 0
    fi
    [ -d "$DIR/$name/mysql" ] || die "server $name has no data directory in $DIR (use start)"
    port_in_use "$(port_of "$name")" &&
        die "port $(port_of "$name") on 127.0.0.1 is already in use"
    ensure_password
    write_admin_cnf
    rm -f "$DIR/$name.pid" "$DIR/$name.sock" "$DIR/$name.sock.lock"
    declare -gA LAUNCHED=()
    local t0
    t0=$(now_ms)
    launch "$name"
    wait_up "$name" $(($(date +%s) + TIMEOUT)) || die "server $name did not start; its log is $DIR/$name.err"
    say "started $name on 127.0.0.1:$(port_of "$name") in $(elapsed "$t0")s, with the data it had"
}

cmd_sql() {
    local name=$1
    shift
    [ -d "$DIR" ] && use_recorded_servers
    is_known_server "$name" || die "unknown server '$name' (one of: ${SERVERS[*]})"
    [ -d "$DIR" ] || die "no sandbox in $DIR (use start)"
    set_base_port
    is_running "$name" || die "server $name is not running in $DIR (use start)"
    [ -r "$DIR/replicador.cnf" ] || die "missing $DIR/replicador.cnf"
    exec "$CLIENT" --defaults-file="$DIR/replicador.cnf" --protocol=TCP \
        --host=127.0.0.1 --port="$(port_of "$name")" --prompt="$name [\\d]> " "$@"
}

# --- main -------------------------------------------------------------------

main() {
    [ $# -ge 1 ] || usage
    local cmd=$1
    shift
    case $cmd in
        -h | --help | help) usage ;;
    esac
    find_programs
    case $cmd in
        start | stop | status | reset)
            local dir='' empty=no arg
            for arg in "$@"; do
                case $arg in
                    --empty) empty=yes ;;
                    -h | --help) usage ;;
                    -*) die "unknown option '$arg'" ;;
                    *)
                        [ -z "$dir" ] || die "more than one DIR given"
                        dir=$arg
                        ;;
                esac
            done
            set_dir "$dir"
            case $cmd in
                start) cmd_start "$empty" ;;
                stop) cmd_stop ;;
                status) cmd_status ;;
                reset) cmd_reset "$empty" ;;
            esac
            ;;
        sql)
            [ $# -ge 1 ] || usage
            local name=$1
            shift
            local dir=''
            if [ $# -ge 1 ] && [ "$1" = -- ]; then
                shift
            elif [ $# -ge 1 ] && [ "${1#-}" = "$1" ]; then
                dir=$1
                shift
                if [ $# -ge 1 ] && [ "$1" = -- ]; then shift; fi
            fi
            set_dir "$dir"
            cmd_sql "$name" "$@"
            ;;
        stop-one | start-one)
            [ $# -ge 1 ] && [ $# -le 2 ] || usage
            case $1 in -*) usage ;; esac
            set_dir "${2:-}"
            if [ "$cmd" = stop-one ]; then cmd_stop_one "$1"; else cmd_start_one "$1"; fi
            ;;
        *) die "unknown command '$cmd'" ;;
    esac
}

main "$@"
