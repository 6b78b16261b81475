#!/usr/bin/env bash
#
# run.sh - times the update run against the floor: the same tables copied by
# mysqldump | mariadb. See bench/README.md.
#
# Usage: bench/run.sh [options]
#   --n N              catalogue scale, in products (default 20000)
#   --atraso MS        put a relay adding MS to every round trip in front of
#                      each of the five servers (default: none)
#   --limite SECONDS   bound on each timed part (default 600)
#   --manutencao       also time --fornecedores, --marcas and --itens
#   --rapida           start the sandbox with the InnoDB settings of the tests
#                      (innodb_flush_log_at_trx_commit=2, no doublewrite, a
#                      64M buffer pool, an 8M redo log); by default its
#                      servers keep MariaDB's own, as a store's server does
#   --sandbox DIR      sandbox directory (default $REPLICADOR_SANDBOX, else
#                      ${TMPDIR:-/tmp}/replicador-bench-UID); started with
#                      --empty when it does not run, and then stopped at the end
#   --programa PATH    the replicator (default $REPLICADOR_BIN, else
#                      $REPLICADOR_BUILD/app/replicador-lumiara, else the newest
#                      build*/app/replicador-lumiara of the repository)
#
# Every table of database beleza on the five servers of the sandbox is
# dropped and generated again. A sandbox that this script starts takes
# $REPLICADOR_SANDBOX_PORT (default 33260) as base port; the relays take the
# base port + 11 to + 15.
# Exit status: 0 when every timed part ended well and passed its check, 1 when
# one failed or went over the limit, 2 on a bad command line.

set -euo pipefail
umask 077

SCRIPT_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$SCRIPT_DIR/.." && pwd)
SANDBOX_SH=$ROOT/scripts/sandbox.sh
GENERATE=$SCRIPT_DIR/generate.sh
SERVERS=(central juazeiro crato saopedro cd)
BRANCHES=(juazeiro crato saopedro cd)
# The tables of the update run, as the floor copies them.
RUN_TABLES=(cadprod codbarras cadsecao produtograde cadgrade cadcores cadpadroes cadtabprecos tabprecositens)

say() { printf 'bench: %s\n' "$*" >&2; }
die() { printf 'bench: error: %s\n' "$*" >&2; exit 2; }
usage() {
    sed -n '/^# Usage:/,/^# Exit status/p' "${BASH_SOURCE[0]}" | sed '$d' | sed 's/^# \{0,1\}//' >&2
    exit 2
}

# --- arguments ----------------------------------------------------------------

N=20000
ATRASO=
LIMITE=600
MANUTENCAO=no
DURABILIDADE=default
DIR=${REPLICADOR_SANDBOX:-${TMPDIR:-/tmp}/replicador-bench-$(id -u)}
PROGRAMA=${REPLICADOR_BIN:-}
while [ $# -gt 0 ]; do
    case $1 in
        --n) [ $# -ge 2 ] || usage; N=$2; shift 2 ;;
        --atraso) [ $# -ge 2 ] || usage; ATRASO=$2; shift 2 ;;
        --limite) [ $# -ge 2 ] || usage; LIMITE=$2; shift 2 ;;
        --manutencao) MANUTENCAO=yes; shift ;;
        --rapida) DURABILIDADE=fast; shift ;;
        --sandbox) [ $# -ge 2 ] || usage; DIR=$2; shift 2 ;;
        --programa) [ $# -ge 2 ] || usage; PROGRAMA=$2; shift 2 ;;
        -h | --help) usage ;;
        *) die "unknown argument '$1' (see --help)" ;;
    esac
done
case $N in '' | *[!0-9]*) die "--n takes a whole number" ;; esac
case $LIMITE in '' | *[!0-9]*) die "--limite takes whole seconds" ;; esac
[ "$LIMITE" -ge 1 ] || die "--limite must be at least 1"
if [ -n "$ATRASO" ]; then
    [[ $ATRASO =~ ^[0-9]+([.][0-9]+)?$ ]] || die "--atraso takes milliseconds, such as 5 or 0.5"
fi
case $DIR in /*) ;; *) DIR=$PWD/$DIR ;; esac
DIR=${DIR%/}

# --- tools --------------------------------------------------------------------

CLIENT=$(command -v mariadb || command -v mysql) || die "mariadb client not found (apt-get install mariadb-client)"
DUMP=$(command -v mariadb-dump || command -v mysqldump) || die "mysqldump not found (apt-get install mariadb-client)"
command -v timeout >/dev/null || die "timeout not found (coreutils)"

# /usr/bin/time gives the peak memory; Debian ships it in the package "time".
ensure_time() {
    [ -x /usr/bin/time ] && return 0
    say "installing the Debian package 'time' for /usr/bin/time"
    local sudo=
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || die "/usr/bin/time is missing: apt-get install time"
        sudo=sudo
    fi
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends time >/dev/null ||
        die "could not install the package 'time'"
    [ -x /usr/bin/time ] || die "/usr/bin/time is still missing"
}
ensure_time

find_program() {
    if [ -n "$PROGRAMA" ]; then
        [ -x "$PROGRAMA" ] || die "not an executable: $PROGRAMA"
        return
    fi
    if [ -n "${REPLICADOR_BUILD:-}" ] && [ -x "$REPLICADOR_BUILD/app/replicador-lumiara" ]; then
        PROGRAMA=$REPLICADOR_BUILD/app/replicador-lumiara
        return
    fi
    PROGRAMA=$(ls -t "$ROOT"/build*/app/replicador-lumiara 2>/dev/null | head -n 1) || true
    [ -n "$PROGRAMA" ] || die "no replicador-lumiara built yet (bash scripts/build.sh), or give --programa"
}
find_program

# --- clean-up -----------------------------------------------------------------

STARTED_SANDBOX=no
RELAY_PIDS=()
TIMED_PID=

cleanup() {
    local pid
    if [ -n "$TIMED_PID" ]; then
        kill -TERM "$TIMED_PID" 2>/dev/null || true
        wait "$TIMED_PID" 2>/dev/null || true
    fi
    for pid in "${RELAY_PIDS[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    for pid in "${RELAY_PIDS[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    if [ "$STARTED_SANDBOX" = yes ]; then
        bash "$SANDBOX_SH" stop "$DIR" >/dev/null 2>&1 || true
    fi
}
trap cleanup EXIT
trap 'say "interrupted"; exit 130' INT TERM HUP

# --- sandbox ------------------------------------------------------------------

if bash "$SANDBOX_SH" status "$DIR" >/dev/null 2>&1; then
    say "using the sandbox running in $DIR"
else
    say "starting a sandbox in $DIR"
    REPLICADOR_SANDBOX_INNODB=$DURABILIDADE REPLICADOR_SANDBOX_PORT=${REPLICADOR_SANDBOX_PORT:-33260} \
        bash "$SANDBOX_SH" start "$DIR" --empty >/dev/null
    STARTED_SANDBOX=yes
fi
BASE_PORT=$(cat "$DIR/port")
WORK=$DIR/bench
mkdir -p "$WORK"
rm -f "$WORK"/*.out "$WORK"/*.err "$WORK"/*.time

port_of() {
    local i
    for i in "${!SERVERS[@]}"; do
        [ "${SERVERS[$i]}" = "$1" ] && { echo $((BASE_PORT + i + 1)); return; }
    done
    return 1
}

# The port the program and the floor use for server $1: its relay's, if any.
via() {
    local p
    p=$(port_of "$1")
    if [ -n "$ATRASO" ]; then echo $((p + 10)); else echo "$p"; fi
}

# Runs SQL $2 on server $1 (directly, not through a relay); one value per line.
query() {
    "$CLIENT" --defaults-file="$DIR/admin.cnf" --protocol=TCP --host=127.0.0.1 --port="$(port_of "$1")" \
        --batch --skip-column-names beleza -e "$2"
}

# --- relays -------------------------------------------------------------------

build_relay() {
    RELAY=$WORK/atraso
    if [ ! -x "$RELAY" ] || [ "$SCRIPT_DIR/atraso.cpp" -nt "$RELAY" ]; then
        local cxx=${CXX:-g++}
        command -v "$cxx" >/dev/null || die "no C++ compiler ($cxx) to build bench/atraso.cpp"
        "$cxx" -std=c++20 -O2 -Wall -Wextra -o "$RELAY" "$SCRIPT_DIR/atraso.cpp" || die "bench/atraso.cpp did not build"
    fi
}

accepts() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

start_relays() {
    local s local_port deadline
    build_relay
    for s in "${SERVERS[@]}"; do
        local_port=$(via "$s")
        ! accepts "$local_port" || die "port $local_port is in use; the relays need base port + 11 to + 15 free"
        "$RELAY" "$local_port" "$(port_of "$s")" "$ATRASO" 2>"$WORK/atraso-$s.err" &
        RELAY_PIDS+=($!)
    done
    deadline=$(($(date +%s) + 10))
    for s in "${SERVERS[@]}"; do
        until accepts "$(via "$s")"; do
            [ "$(date +%s)" -lt "$deadline" ] || die "the relay of $s did not start: $(cat "$WORK/atraso-$s.err")"
            sleep 0.05
        done
    done
    say "relays adding $ATRASO ms per round trip on ports $(via central) to $(via cd)"
}

# The sandbox's settings with every server group pointed at its relay.
write_relayed_settings() {
    local out=$WORK/replicador-atraso.cnf
    awk -v base="$BASE_PORT" '
        BEGIN { split("central juazeiro crato saopedro cd", s, " "); for (i in s) port[s[i]] = base + 10 + i }
        /^\[/ { group = $0; gsub(/[][ ]/, "", group); sub(/-lote$/, "", group) }
        /^port=/ && (group in port) { print "port=" port[group]; next }
        { print }
    ' "$DIR/replicador.cnf" >"$out"
    chmod 600 "$out"
    CONFIG=$out
}

CONFIG=$DIR/replicador.cnf
if [ -n "$ATRASO" ]; then
    start_relays
    write_relayed_settings
fi

# --- timing helpers -----------------------------------------------------------

now() { echo "${EPOCHREALTIME/,/.}"; }
seconds_since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }

# Runs a command under the limit, its output into files $1 and $2, in the
# background so that an interrupt reaches the trap at once. Sets STATUS (124
# when the limit struck) and ELAPSED.
bounded() {
    local out=$1 err=$2 t0
    shift 2
    t0=$(now)
    timeout -k 10 "$LIMITE" "$@" >"$out" 2>"$err" &
    TIMED_PID=$!
    STATUS=0
    wait "$TIMED_PID" || STATUS=$?
    TIMED_PID=
    ELAPSED=$(seconds_since "$t0")
}

FAILED=no
fail() { say "FAILED: $*"; FAILED=yes; }

describe_status() {
    case $1 in
        0) echo "ok" ;;
        124 | 137) echo "over the limit of ${LIMITE}s" ;;
        *) echo "exit status $1" ;;
    esac
}

# --- the program --------------------------------------------------------------

# Times one headless command of the program ($1: its option, $2: a name for
# the files), with /usr/bin/time for the peak memory. Sets STATUS, ELAPSED, RSS_MB.
time_program() {
    local option=$1 name=$2
    bounded "$WORK/$name.out" "$WORK/$name.err" \
        /usr/bin/time -v -o "$WORK/$name.time" "$PROGRAMA" --config "$CONFIG" "$option" --sim --tempos
    RSS_MB=$(awk -F: '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$WORK/$name.time" 2>/dev/null)
    RSS_MB=${RSS_MB:-?}
    if [ "$STATUS" -ne 0 ]; then
        fail "replicador-lumiara $option: $(describe_status "$STATUS")"
        grep -v '^tempo ' "$WORK/$name.err" | tail -n 5 >&2 || true
    fi
}

# The phase times the program reports with --tempos, each with its share.
print_phases() {
    local file=$1
    grep -q '^tempo ' "$file" 2>/dev/null || { echo "  (the program reported no phase times)"; return; }
    awk '/^tempo / { name[++n] = $2; t[n] = $3; total += $3 }
         END { for (i = 1; i <= n; i++)
                   printf "  %-28s %9.2f s  %5.1f %%\n", name[i], t[i], (total > 0 ? 100 * t[i] / total : 0) }' "$file"
}

# --- the floor ----------------------------------------------------------------

# mysqldump of the tables from Central piped into one branch: the least any
# copy of them can cost. Arguments: branch, tables...
floor_one() {
    local branch=$1
    shift
    bounded /dev/null "$WORK/floor-$branch.err" bash -c 'set -o pipefail
        "$1" --defaults-file="$3" --protocol=TCP --host=127.0.0.1 --port="$4" --single-transaction beleza "${@:7}" |
        "$2" --defaults-file="$3" --protocol=TCP --host=127.0.0.1 --port="$5" "$6"' \
        floor "$DUMP" "$CLIENT" "$DIR/admin.cnf" "$(via central)" "$(via "$branch")" beleza "$@"
}

# The floor for the given branches, one after the other. Sets FLOOR_TOTAL.
time_floor() {
    local -n branches=$1
    shift
    local b total=0
    for b in "${branches[@]}"; do
        floor_one "$b" "$@"
        if [ "$STATUS" -ne 0 ]; then
            fail "floor to $b: $(describe_status "$STATUS")"
            tail -n 5 "$WORK/floor-$b.err" >&2 || true
        fi
        printf '  %-10s %8.2f s\n' "$b" "$ELAPSED"
        total=$(awk -v a="$total" -v b="$ELAPSED" 'BEGIN { printf "%.2f", a + b }')
    done
    FLOOR_TOTAL=$total
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.1f", a / b; else print "-" }'; }

# --- checks -------------------------------------------------------------------

# What a good run leaves on a branch, taken before it runs: the run never
# deletes a product, so the branch ends with Central's codprods and its own.
# shellcheck disable=SC2034 # EXPECTED_PRODUCTS is read through a name reference
expect_run() {
    local b
    EXPECTED_ITEMS=$(query central "SELECT COUNT(*) FROM tabprecositens t JOIN cadprod c ON t.codprod = c.codprod WHERE c.excluido = 'N'")
    EXPECTED_GRADES=$(query central "SELECT COUNT(*) FROM produtograde")
    query central "SELECT codprod FROM cadprod" >"$WORK/codprod.central"
    declare -gA EXPECTED_PRODUCTS=()
    for b in "${BRANCHES[@]}"; do
        EXPECTED_PRODUCTS[$b]=$(query "$b" "SELECT codprod FROM cadprod" | cat - "$WORK/codprod.central" | sort -u | wc -l)
    done
}

# Compares the counts of table $2 on each branch of array $1 with $3 (a
# number, or the name of an associative array by branch).
check_counts() {
    local -n where=$1
    local table=$2 expected=$3 b got want
    for b in "${where[@]}"; do
        if [[ $expected =~ ^[0-9]+$ ]]; then want=$expected; else local -n map=$expected; want=${map[$b]}; fi
        got=$(query "$b" "SELECT COUNT(*) FROM $table")
        if [ "$got" = "$want" ]; then
            printf '  %-10s %-15s %8s rows  ok\n' "$b" "$table" "$got"
        else
            printf '  %-10s %-15s %8s rows  expected %s\n' "$b" "$table" "$got" "$want"
            fail "$table on $b has $got rows, not $want"
        fi
    done
}

# --- the benchmark ------------------------------------------------------------

machine() {
    local cpu mem
    cpu=$(awk -F': *' '/^model name/ { print $2; exit }' /proc/cpuinfo 2>/dev/null)
    mem=$(awk '/^MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo 2>/dev/null)
    echo "$(nproc) CPUs, ${cpu:-unknown CPU}, ${mem:-? GiB} RAM"
}

# Other work on the machine shows in the times; the load says how much.
load() { cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo "?"; }

SERVER_VERSION=$(query central "SELECT VERSION()")
DURABILITY=$(query central "SELECT CONCAT('innodb_flush_log_at_trx_commit=', @@innodb_flush_log_at_trx_commit, ', innodb_doublewrite=', @@innodb_doublewrite, ', innodb_buffer_pool_size=', @@innodb_buffer_pool_size DIV 1048576, 'M, innodb_log_file_size=', @@innodb_log_file_size DIV 1048576, 'M')")
COMMIT=$(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo "?")
if [ -n "$(git -C "$ROOT" status --porcelain --untracked-files=no 2>/dev/null | head -n 1)" ]; then
    COMMIT="$COMMIT+changes"
fi

say "generating the catalogue at N=$N"
bash "$GENERATE" "$N" "$DIR"
expect_run

echo
echo "== replicator benchmark, N=$N, $(date '+%Y-%m-%d %H:%M'), round trip +${ATRASO:-0} ms"
echo "   $(machine); MariaDB $SERVER_VERSION; commit $COMMIT"
echo "   program: $PROGRAMA"
echo "   servers: $DURABILITY"
echo "   load average at the start: $(load)"
echo
echo "(a) update run: replicador-lumiara --atualizar --sim, four branches"
time_program --atualizar atualizar
RUN_STATUS=$STATUS
RUN_TIME=$ELAPSED
RUN_RSS=$RSS_MB
printf '  %-10s %8.2f s, peak RSS %s MiB (%s)\n' total "$RUN_TIME" "$RUN_RSS" "$(describe_status "$RUN_STATUS")"
echo "  phases (--tempos):"
print_phases "$WORK/atualizar.err"
echo "  check:"
check_counts BRANCHES cadprod EXPECTED_PRODUCTS
check_counts BRANCHES tabprecositens "$EXPECTED_ITEMS"
check_counts BRANCHES produtograde "$EXPECTED_GRADES"
RUN_FAILED=$FAILED

echo
echo "(b) floor: mysqldump ${RUN_TABLES[*]} | mariadb, four branches one after the other"
bash "$GENERATE" --stale-only "$N" "$DIR"
time_floor BRANCHES "${RUN_TABLES[@]}"
FLOOR_TIME=$FLOOR_TOTAL
printf '  %-10s %8.2f s\n' total "$FLOOR_TIME"
echo "  check:"
check_counts BRANCHES cadprod "$(query central "SELECT COUNT(*) FROM cadprod")"

echo
if [ "$RUN_FAILED" = no ] && [ "$RUN_STATUS" -eq 0 ]; then
    printf 'update run %.2f s, floor %.2f s, ratio %s, peak RSS %s MiB\n' \
        "$RUN_TIME" "$FLOOR_TIME" "$(ratio "$RUN_TIME" "$FLOOR_TIME")" "$RUN_RSS"
    printf 'README row: | %s | %s | %s | %s s | %s s | %s | %s MiB |\n' "$(date +%Y-%m-%d)" "$N" "${ATRASO:-0}" \
        "$RUN_TIME" "$FLOOR_TIME" "$(ratio "$RUN_TIME" "$FLOOR_TIME")" "$RUN_RSS"
else
    echo "update run FAILED or went over the limit: no ratio (logs in $WORK)"
fi

if [ "$MANUTENCAO" = yes ]; then
    # The maintenance commands serve Juazeiro, Crato and São Pedro.
    THREE=(juazeiro crato saopedro)
    echo
    echo "(c) maintenance commands, three branches; floor: mysqldump TABLE | mariadb"
    bash "$GENERATE" --stale-only "$N" "$DIR"
    for entry in fornecedores:cadfornec marcas:cadmarca itens:tabprecositens; do
        command=${entry%%:*}
        table=${entry#*:}
        time_program "--$command" "$command"
        command_time=$ELAPSED
        command_status=$STATUS
        if [ "$table" = tabprecositens ]; then want=$EXPECTED_ITEMS; else want=$(query central "SELECT COUNT(*) FROM $table"); fi
        before=$FAILED
        FAILED=no
        check_counts THREE "$table" "$want" >/dev/null
        if [ "$FAILED" = no ]; then checked="check ok"; else checked="CHECK FAILED"; fi
        [ "$before" = no ] || FAILED=yes
        floor_status=0
        command_floor=0
        for b in "${THREE[@]}"; do
            floor_one "$b" "$table"
            [ "$STATUS" -eq 0 ] || { floor_status=$STATUS; fail "floor of $table to $b: $(describe_status "$STATUS")"; }
            command_floor=$(awk -v a="$command_floor" -v b="$ELAPSED" 'BEGIN { printf "%.2f", a + b }')
        done
        printf '  --%-13s %8.2f s (%s, %s, peak RSS %s MiB); floor %6.2f s (%s); ratio %s\n' "$command" \
            "$command_time" "$(describe_status "$command_status")" "$checked" "$RSS_MB" "$command_floor" \
            "$(describe_status "$floor_status")" "$(ratio "$command_time" "$command_floor")"
    done
fi

echo
echo "load average at the end: $(load)"
echo "logs: $WORK"
[ "$FAILED" = no ]
