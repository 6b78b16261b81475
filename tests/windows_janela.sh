#!/usr/bin/env bash
# The window of the Windows program (scripts/windows.sh --janela), run under
# Debian's wine64 on a display of its own (Xvfb) and driven as a user drives
# it, with the keyboard and the mouse (xdotool):
#   - started without a command, replicador-lumiara.exe opens its window;
#   - Atualizar asks "Deseja atualizar as filiais?"; Sim runs the update
#     against the local servers;
#   - every branch then holds, table by table, what the Linux program leaves
#     from the same starting point, and the run is in the history in
#     %LOCALAPPDATA%\replicador-lumiara with the Linux program's exit status;
#   - the window closes when asked (Alt+F4) and the program ends with 0.
#
# The window's Qt (Qt Gui and Qt Widgets, cross-built from Debian's source)
# takes long to build and is never built here: without it (in
# BUILD_DIR/terceiros/qt-janela, or $LUMIARA_TERCEIROS/qt-janela) the check
# is skipped (exit 77). With it, the program and its zip are rebuilt first
# (scripts/windows.sh --janela BUILD_DIR; only the program is compiled).
#
# Usage: tests/windows_janela.sh LINUX_PROGRAM BUILD_DIR WORK_DIR
# Needs REPLICADOR_CONFIG (scripts/sandbox.sh start). The Wine prefix is
# WORK_DIR/prefixo, made on the first run and kept.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
LINUX=$(readlink -f "$1")
BUILD=$2
WORK=$3

falha() { echo "windows_janela: FALHOU: $*" >&2; exit 1; }
passo() { echo "windows_janela: ok: $*"; }

TERCEIROS=${LUMIARA_TERCEIROS:-$BUILD/terceiros}
if [ ! -f "$TERCEIROS/qt-janela/plugins/platforms/qwindows.dll" ]; then
    echo "windows_janela: pulado: não há o Qt da janela para Windows em $TERCEIROS/qt-janela" \
         "(bash scripts/windows.sh --janela $BUILD constrói; LUMIARA_TERCEIROS aponta para outro)"
    exit 77
fi
WINE=${WINE:-/usr/lib/wine/wine64}
[ -x "$WINE" ] || WINE=$(command -v wine64 || true)
[ -n "$WINE" ] && [ -x "$WINE" ] || falha "falta o wine64 (bash scripts/deps.sh --testes)"
for ferramenta in Xvfb xdotool python3; do
    command -v "$ferramenta" >/dev/null || falha "falta $ferramenta (bash scripts/deps.sh --testes)"
done
[ -x "$LINUX" ] || falha "não há o programa do Linux $LINUX"
[ -n "${REPLICADOR_CONFIG:-}" ] && [ -r "$REPLICADOR_CONFIG" ] ||
    falha "REPLICADOR_CONFIG não aponta para as configurações dos servidores locais (scripts/sandbox.sh start)"
SANDBOX=$(dirname "$REPLICADOR_CONFIG")
CNF=$REPLICADOR_CONFIG

mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)
rm -rf "$WORK/programa" "$WORK/saidas"
mkdir -p "$WORK/programa" "$WORK/saidas"
OUT=$WORK/saidas

# --- The program with its window --------------------------------------------
bash "$ROOT/scripts/windows.sh" --janela "$BUILD" >"$OUT/windows.out" 2>"$OUT/windows.err" ||
    { cat "$OUT/windows.err" >&2; falha "scripts/windows.sh --janela falhou"; }
ZIP=$(tail -n 1 "$OUT/windows.out")
(cd "$WORK/programa" && cmake -E tar xf "$ZIP") || falha "não abriu $ZIP"
EXE=$(ls "$WORK"/programa/*/replicador-lumiara.exe)
PASTA=$(dirname "$EXE")
for f in Qt6Gui.dll Qt6Widgets.dll platforms/qwindows.dll; do
    [ -f "$PASTA/$f" ] || falha "o zip não leva $f"
done

# --- A display of its own, and Wine on it -----------------------------------
XVFB_PID=
WINE_PID=
encerrar() {
    [ -n "$WINE_PID" ] && kill "$WINE_PID" 2>/dev/null || true
    WINEPREFIX=$WORK/prefixo "$(dirname "$WINE")/wineserver" -k 2>/dev/null || true
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
}
trap encerrar EXIT
exec 3>"$WORK/tela"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
exec 3>&-
for _ in $(seq 100); do
    [ -s "$WORK/tela" ] && break
    kill -0 "$XVFB_PID" 2>/dev/null || { cat "$WORK/xvfb.log" >&2; falha "o Xvfb não abriu"; }
    sleep 0.1
done
[ -s "$WORK/tela" ] || falha "o Xvfb não disse seu número de tela"
export DISPLAY=:$(head -n 1 "$WORK/tela")
export WINEPREFIX=$WORK/prefixo WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -d "$WINEPREFIX/drive_c" ]; then
    "$WINE" wineboot -i >"$WORK/wineboot.log" 2>&1 || { cat "$WORK/wineboot.log" >&2; falha "wineboot falhou"; }
fi

# The machine's settings, where the window finds them as the scheduled run
# does; none in the user's %APPDATA%, and no REPLICADOR_CONFIG.
PROGRAMDATA=$WINEPREFIX/drive_c/ProgramData/replicador-lumiara
install -d -m 700 "$PROGRAMDATA"
install -m 600 "$CNF" "$PROGRAMDATA/replicador.cnf"
rm -rf "$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/replicador-lumiara"
HISTORICO=$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/replicador-lumiara/historico.jsonl
rm -f "$HISTORICO"

lin() {
    local nome=$1
    shift
    status=0
    XDG_DATA_HOME=$WORK/dados-linux "$LINUX" "$@" </dev/null >"$OUT/$nome.out" 2>"$OUT/$nome.err" || status=$?
}
mostrar() { cat "$OUT/$1.out" "$OUT/$1.err" >&2; }
# The tables compared, retrato(), mexer() and reset().
source "$ROOT/tests/windows_filiais.sh"

# --- The oracle: what the Linux program's Atualizar leaves ------------------
# The same settings as the window's, so the same kind of run (the whole one,
# or only what differs when the settings say so).
reset
lin primeira --atualizar --sim --completa
[ "$status" -eq 0 ] || [ "$status" -eq 5 ] || { mostrar primeira; falha "a atualização do Linux terminou com $status"; }
mexer
lin oraculo --atualizar --sim
saida_linux=$status
[ "$saida_linux" -eq 0 ] || [ "$saida_linux" -eq 5 ] || { mostrar oraculo; falha "a atualização do Linux terminou com $saida_linux"; }
retrato >"$OUT/oraculo.txt"
mexer
retrato >"$OUT/mexida.txt"
! cmp -s "$OUT/mexida.txt" "$OUT/oraculo.txt" || falha "mexer() não mudou as filiais"

# --- The window ---------------------------------------------------------------
# A visible top-level window whose whole title matches the regular
# expression $1; its id on stdout.
janela() {
    local id
    for id in $(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null); do
        echo "$id"
        return 0
    done
    return 1
}
# Waits up to $2 seconds for janela $1.
esperar_janela() {
    local n
    for n in $(seq $(($2 * 5))); do
        janela "$1" >/dev/null && return 0
        kill -0 "$WINE_PID" 2>/dev/null || return 1
        sleep 0.2
    done
    return 1
}
# Clicks the point x y of window $1's client area (where the window's layout
# places its controls), whose size is $4 x $5. With no window manager, the X
# window Wine makes is that client area; should it hold Wine's own frame and
# title bar too, the frame is as wide at the bottom as at the sides.
clicar() {
    local id=$1 x=$2 y=$3 largura=$4 altura=$5 w h borda
    eval "$(xdotool getwindowgeometry --shell "$id")"
    w=$WIDTH h=$HEIGHT
    borda=$(((w - largura) / 2))
    xdotool mousemove --window "$id" $((borda + x)) $((h - borda - altura + y)) click 1
}
# Return on the box $1, where the mouse points (its default button).
confirmar() {
    xdotool mousemove --window "$1" 10 10 key Return
}

# The boxes' title, "Atenção", whatever the locale makes of its letters.
ATENCAO='Aten.*o'

env -u REPLICADOR_CONFIG "$WINE" "$EXE" </dev/null >"$OUT/janela.out" 2>"$OUT/janela.err" &
WINE_PID=$!
esperar_janela "Zuravadozi Lumiara" 120 ||
    { mostrar janela; falha "a janela não abriu (replicador-lumiara.exe sem comando)"; }
FORM=$(janela "Zuravadozi Lumiara")
# A settings problem would be told at once, in a box over the window.
sleep 2
! janela "$ATENCAO" >/dev/null || { mostrar janela; falha "a janela abriu com um aviso"; }
passo "replicador-lumiara.exe sem comando abriu a janela"

# Atualizar (the window's first button, 75x25 at 8,4 in a window 571 wide
# and 263 high for the local servers' stores), then Sim in its question.
clicar "$FORM" $((8 + 37)) $((4 + 12)) 571 263
esperar_janela "$ATENCAO" 60 || { mostrar janela; falha "Atualizar não perguntou nada"; }
PERGUNTA=$(janela "$ATENCAO")
[ ! -s "$HISTORICO" ] || falha "o histórico já tem uma execução antes do Sim"
retrato >"$OUT/antes-do-sim.txt"
cmp -s "$OUT/antes-do-sim.txt" "$OUT/mexida.txt" || falha "as filiais mudaram antes do Sim"
confirmar "$PERGUNTA"
passo "Atualizar perguntou; Sim"

# The run ends with its line in the history (written as the terminal
# writes it); the window stays open, with its report.
for _ in $(seq 3000); do
    [ -s "$HISTORICO" ] && break
    kill -0 "$WINE_PID" 2>/dev/null || { mostrar janela; falha "o programa terminou durante a atualização"; }
    sleep 0.2
done
[ -s "$HISTORICO" ] || falha "a atualização não terminou em 10 minutos (não há linha no histórico $HISTORICO)"
python3 - "$HISTORICO" "$saida_linux" <<'EOF2' || { cat "$HISTORICO" >&2; falha "o histórico não tem a atualização da janela"; }
import json, sys
linhas = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8")]
assert [(l["comando"], l["saida"]) for l in linhas] == [("atualizar", int(sys.argv[2]))], linhas
assert set(linhas[0]["filiais"]) >= {"juazeiro", "crato", "saopedro", "cd"}, linhas[0]["filiais"]
EOF2
retrato >"$OUT/janela.txt"
diff "$OUT/oraculo.txt" "$OUT/janela.txt" >&2 || falha "a atualização da janela deixou as filiais diferentes do que o Linux deixa"
passo "Sim atualizou: as ${#FILIAIS[@]} filiais iguais, tabela a tabela, ao que o Linux deixa; a execução no histórico com a saída $saida_linux"

# A warning the run ends with comes in a box, as on Linux; then the window
# closes when asked.
sleep 1
if AVISO=$(janela "$ATENCAO"); then
    [ "$saida_linux" -eq 5 ] || falha "a janela avisou algo de uma atualização que no Linux terminou com $saida_linux"
    confirmar "$AVISO"
fi
xdotool mousemove --window "$FORM" 300 100 key alt+F4
status=
for _ in $(seq 150); do
    kill -0 "$WINE_PID" 2>/dev/null && { sleep 0.2; continue; }
    status=0
    wait "$WINE_PID" || status=$?
    WINE_PID=
    break
done
[ -n "$status" ] || falha "a janela não fechou com Alt+F4"
[ "$status" -eq 0 ] || { mostrar janela; falha "o programa da janela terminou com $status"; }
passo "Alt+F4 fechou a janela; saída 0"
