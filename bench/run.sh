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
#   --diferencas       also time --so-diferencas (send only what differs) after
#                      a day's changes, check that it leaves every branch as a
#                      full run does, then time it again with nothing changed
#                      and check that it writes nothing on a branch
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
# one failed or went over the limit, 2 on a bad command line. A ratio over its
# target is reported, not failed.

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
DIFERENCAS=no
DURABILIDADE=default
DIR=${REPLICADOR_SANDBOX:-${TMPDIR:-/tmp}/replicador-bench-$(id -u)}
PROGRAMA=${REPLICADOR_BIN:-}
while [ $# -gt 0 ]; do
    case $1 in
        --n) [ $# -ge 2 ] || usage; N=$2; shift 2 ;;
        --atraso) [ $# -ge 2 ] || usage; ATRASO=$2; shift 2 ;;
        --limite) [ $# -ge 2 ] || usage; LIMITE=$2; shift 2 ;;
        --manutencao) MANUTENCAO=yes; shift ;;
        --diferencas) DIFERENCAS=yes; shift ;;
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
GENERAL_LOG_ON=no
RELAY_PIDS=()
TIMED_PID=

cleanup() {
    local pid
    if [ -n "$TIMED_PID" ]; then
        kill -TERM "$TIMED_PID" 2>/dev/null || true
        wait "$TIMED_PID" 2>/dev/null || true
    fi
    if [ "$GENERAL_LOG_ON" = yes ]; then
        general_log_off >/dev/null 2>&1 || true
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

# Times one headless command of the program ($1: a name for the files, then
# its options), with /usr/bin/time for the peak memory. Sets STATUS, ELAPSED, RSS_MB.
time_program() {
    local name=$1
    shift
    bounded "$WORK/$name.out" "$WORK/$name.err" \
        /usr/bin/time -v -o "$WORK/$name.time" "$PROGRAMA" --config "$CONFIG" "$@" --sim --tempos
    RSS_MB=$(awk -F: '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$WORK/$name.time" 2>/dev/null)
    RSS_MB=${RSS_MB:-?}
    if [ "$STATUS" -ne 0 ]; then
        fail "replicador-lumiara $*: $(describe_status "$STATUS")"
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

# $1 / $2 with $3 decimals (default 1), or "-" without a floor.
ratio() { awk -v a="$1" -v b="$2" -v d="${3:-1}" 'BEGIN { if (b > 0) printf "%." d "f", a / b; else print "-" }'; }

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

# $1 as an SQL string literal.
sql_string() {
    local s=${1//\\/\\\\}
    printf "'%s'" "${s//\'/\'\'}"
}

# The rows of the nine run tables on branch $1, one file per table in folder
# $2: every column as QUOTE() writes it, one row a line, in byte order, so
# that two branches' states compare with cmp. A barcode's id is left out: it
# is the store's own numbering, and every run deletes a product's barcodes
# and inserts them again, so it moves on each time.
dump_tables() {
    local b=$1 out=$2 t columns
    mkdir -p "$out"
    for t in "${RUN_TABLES[@]}"; do
        columns=$(query "$b" "SELECT GROUP_CONCAT('QUOTE(\`', column_name, '\`)' ORDER BY ordinal_position SEPARATOR ', ')
            FROM information_schema.columns
            WHERE table_schema = DATABASE() AND table_name = '$t' AND NOT (table_name = 'codbarras' AND column_name = 'id')") ||
            { fail "could not read the columns of $t on $b"; continue; }
        query "$b" "SELECT CONCAT_WS('\t', $columns) AS linha FROM \`$t\` ORDER BY CAST(linha AS BINARY)" \
            >"$out/$b.$t" || fail "could not read $t on $b"
    done
}

# Compares the dumps of folders $1 and $2, branch by branch and table by
# table; a table that differs is a failure, shown by its first rows.
compare_dumps() {
    local a=$1 b=$2 branch t rows only_a only_b differ
    for branch in "${BRANCHES[@]}"; do
        differ=()
        rows=0
        for t in "${RUN_TABLES[@]}"; do
            rows=$((rows + $(wc -l <"$a/$branch.$t")))
            cmp -s "$a/$branch.$t" "$b/$branch.$t" && continue
            differ+=("$t")
            only_a=$(diff "$a/$branch.$t" "$b/$branch.$t" | grep -c '^<' || true)
            only_b=$(diff "$a/$branch.$t" "$b/$branch.$t" | grep -c '^>' || true)
            printf '  %-10s %-15s differs: %s rows only after --so-diferencas, %s only after the full run\n' \
                "$branch" "$t" "$only_a" "$only_b"
            { diff "$a/$branch.$t" "$b/$branch.$t" | grep '^[<>]' | head -n 4 | cut -c 1-160 | sed 's/^/      /'; } || true
            fail "$t on $branch after --so-diferencas is not what the full run leaves"
        done
        [ ${#differ[@]} -gt 0 ] || printf '  %-10s %8s rows in the nine tables, all equal\n' "$branch" "$rows"
    done
}

# The general query log of the four branches, to a file each in $WORK, for
# the one run between general_log_on and general_log_off; the settings it
# found are put back afterwards (the sandbox's servers log to a table).
declare -A LOG_OUTPUT_BEFORE=() LOG_FILE_BEFORE=()
general_log_on() {
    local b file
    for b in "${BRANCHES[@]}"; do
        LOG_OUTPUT_BEFORE[$b]=$(query "$b" "SELECT @@GLOBAL.log_output")
        LOG_FILE_BEFORE[$b]=$(query "$b" "SELECT @@GLOBAL.general_log_file")
        file=$WORK/geral-$b.log
        rm -f "$file"
        GENERAL_LOG_ON=yes
        query "$b" "SET GLOBAL general_log_file = $(sql_string "$file"), GLOBAL log_output = 'FILE', GLOBAL general_log = 1"
    done
}
general_log_off() {
    local b
    for b in "${BRANCHES[@]}"; do
        [ -n "${LOG_OUTPUT_BEFORE[$b]:-}" ] || continue
        query "$b" "SET GLOBAL general_log = 0, GLOBAL log_output = $(sql_string "${LOG_OUTPUT_BEFORE[$b]}"),
            GLOBAL general_log_file = $(sql_string "${LOG_FILE_BEFORE[$b]}")"
    done
    GENERAL_LOG_ON=no
}

# The statements of a general log file ($1) that write: a statement of a
# Query or Execute entry beginning with one of the words below, after blanks,
# comments and opening brackets, the first of the entry's text or one after a
# semicolon (the program sends several in one text). One line per statement:
# its first 160 characters, its lines joined. A write word after a semicolon
# inside a quoted value counts too; the catalogue holds none.
writes_in_log() {
    awk '
        function strip(t,   e) {
            for (;;) {
                sub(/^[ \t\r]+/, "", t)
                if (substr(t, 1, 2) == "/*") {
                    e = index(t, "*/")
                    if (e == 0) return ""
                    t = substr(t, e + 2)
                } else if (substr(t, 1, 1) == "(") {
                    t = substr(t, 2)
                } else {
                    return t
                }
            }
        }
        function check(t) {
            if (tolower(t) ~ /^(insert|update|delete|replace|truncate|alter|create|drop|rename|load)([^a-z0-9_]|$)/) {
                flush()
                shown = t
                open = 1
            }
        }
        function flush() {
            if (open) print substr(shown, 1, 160)
            open = 0
        }
        function scan(t,   s, k) {
            if (start) {
                s = strip(t)
                if (s != "") { start = 0; check(s) }
            }
            while ((k = index(t, ";")) > 0) {
                t = substr(t, k + 1)
                s = strip(t)
                if (s == "") { start = 1; break }
                check(s)
            }
        }
        {
            line = $0
            sub(/\r$/, "", line)
            # An entry: "YYMMDD HH:MM:SS" or nothing, tabs, the thread id,
            # the command, a tab, the argument; other lines go on the last one.
            if (match(line, /^([0-9]+ +[0-9]+:[0-9]+:[0-9]+)?\t+ *[0-9]+ [A-Z][A-Za-z ]*\t/)) {
                flush()
                command = substr(line, 1, RLENGTH - 1)
                sub(/^.*\t/, "", command)
                sub(/^ *[0-9]+ /, "", command)
                inquery = command == "Query" || command == "Execute"
                start = inquery
                if (inquery) scan(substr(line, RLENGTH + 1))
            } else if (inquery) {
                if (open && length(shown) < 160) shown = shown " " strip(line)
                scan(line)
            }
        }
        END { flush() }
    ' "$1"
}

# Times --so-diferencas as part $1 (its files; $2 its label, $3 its target)
# and prints its line. Sets STATUS, ELAPSED, RSS_MB.
time_diff_run() {
    time_program "$1" --atualizar --so-diferencas
    printf '  %-18s %8.2f s, peak RSS %s MiB (%s); %s x the floor, %s\n' "$2" "$ELAPSED" "$RSS_MB" \
        "$(describe_status "$STATUS")" "$(ratio "$ELAPSED" "$FLOOR_TIME" 2)" \
        "$(against_target "$ELAPSED" "$FLOOR_TIME" "$3")"
}

# Whether $1 seconds lie within $3 times the floor $2: a target's verdict.
against_target() {
    [ -n "$3" ] || { echo "no target at this round trip"; return; }
    awk -v t="$1" -v f="$2" -v m="$3" 'BEGIN {
        if (f <= 0) printf "target %s x the floor: no floor to compare", m
        else if (t <= m * f) printf "target at most %s x the floor: met", m
        else printf "OVER TARGET (at most %s x the floor)", m }'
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
time_program atualizar --atualizar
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
        time_program "$command" "--$command"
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

if [ "$DIFERENCAS" = yes ]; then
    # Targets as a share of the floor: over 30 ms, and on loopback (where a
    # run with nothing changed has none); another round trip has none.
    TARGET_DIFF=
    TARGET_SAME=
    case $(awk -v a="${ATRASO:-0}" 'BEGIN { print (a + 0 == 0) ? "loopback" : (a + 0 == 30) ? "30" : "other" }') in
        loopback) TARGET_DIFF=0.5 ;;
        30) TARGET_DIFF=0.2 TARGET_SAME=0.1 ;;
    esac
    BEFORE_D=$FAILED
    FAILED=no
    echo
    echo "(d) send only what differs: replicador-lumiara --atualizar --so-diferencas --sim, four branches"
    bash "$GENERATE" --stale-only "$N" "$DIR"
    time_program alinhamento --atualizar
    printf '  branches brought in line first by a full run (not compared): %.2f s (%s)\n' \
        "$ELAPSED" "$(describe_status "$STATUS")"
    DIFF_STATUS=$STATUS
    if [ "$STATUS" -eq 0 ]; then
        echo "  the day's changes (rows touched):"
        if bash "$GENERATE" --changes "$N" "$DIR" >"$WORK/mudancas.txt"; then
            awk -F'\t' '{ printf "  %-10s %7s  %s\n", $1, $3, $2 }' "$WORK/mudancas.txt"
        else
            fail "the day's changes could not be applied"
            DIFF_STATUS=1
        fi
    fi
    if [ "$DIFF_STATUS" -eq 0 ]; then
        time_diff_run diferencas "after the changes" "$TARGET_DIFF"
        DIFF_STATUS=$STATUS
        DIFF_TIME=$ELAPSED
        echo "  phases (--tempos):"
        print_phases "$WORK/diferencas.err"
    fi
    if [ "$DIFF_STATUS" -eq 0 ]; then
        # The branches as this run left them, for the check below; then the
        # run again at once, which should find nothing to send.
        rm -rf "$WORK/tabelas"
        for b in "${BRANCHES[@]}"; do dump_tables "$b" "$WORK/tabelas/diferencas"; done
        general_log_on
        time_diff_run sem-mudancas "nothing changed" "$TARGET_SAME"
        SAME_TIME=$ELAPSED
        general_log_off
        echo "  check: statements that write, in the general query log of each branch during it:"
        WRITES=0
        for b in "${BRANCHES[@]}"; do
            if [ ! -s "$WORK/geral-$b.log" ]; then
                fail "the general log of $b did not open in $WORK/geral-$b.log: nothing to check"
                continue
            fi
            writes_in_log "$WORK/geral-$b.log" >"$WORK/escritas-$b.txt"
            count=$(wc -l <"$WORK/escritas-$b.txt")
            WRITES=$((WRITES + count))
            if [ "$count" -eq 0 ]; then
                printf '  %-10s none\n' "$b"
            else
                printf '  %-10s %s, the first:\n' "$b" "$count"
                head -n 3 "$WORK/escritas-$b.txt" | sed 's/^/      /'
                fail "--so-diferencas with nothing changed wrote on $b ($count statements; $WORK/geral-$b.log)"
            fi
        done

        echo "  check: each branch's nine tables, as the first run left them, row by row, against a full run's:"
        time_program completa --atualizar
        COMPLETE_STATUS=$STATUS
        COMPLETE_TIME=$ELAPSED
        if [ "$COMPLETE_STATUS" -eq 0 ]; then
            for b in "${BRANCHES[@]}"; do dump_tables "$b" "$WORK/tabelas/completa"; done
            compare_dumps "$WORK/tabelas/diferencas" "$WORK/tabelas/completa"
        fi
        printf '  (that full run: %.2f s, %s x the floor, %s)\n' "$COMPLETE_TIME" \
            "$(ratio "$COMPLETE_TIME" "$FLOOR_TIME" 2)" "$(describe_status "$COMPLETE_STATUS")"

        echo
        if [ "$FAILED" = no ]; then
            printf 'send only what differs %.2f s, nothing changed %.2f s, floor %.2f s, ratios %s and %s\n' \
                "$DIFF_TIME" "$SAME_TIME" "$FLOOR_TIME" "$(ratio "$DIFF_TIME" "$FLOOR_TIME" 2)" \
                "$(ratio "$SAME_TIME" "$FLOOR_TIME" 2)"
            printf 'README row: | %s | %s | %s | %s s | %s s | %s | %s s | %s | %s | %s s |\n' \
                "$(date -u '+%Y-%m-%d %H:%M')" "$N" "${ATRASO:-0}" "$FLOOR_TIME" "$DIFF_TIME" \
                "$(ratio "$DIFF_TIME" "$FLOOR_TIME" 2)" "$SAME_TIME" "$(ratio "$SAME_TIME" "$FLOOR_TIME" 2)" \
                "$WRITES" "$COMPLETE_TIME"
        else
            echo "send only what differs FAILED a check or a run: no figures (logs in $WORK)"
        fi
    fi
    [ "$BEFORE_D" = no ] || FAILED=yes
fi

echo
echo "load average at the end: $(load)"
echo "logs: $WORK"
[ "$FAILED" = no ]
