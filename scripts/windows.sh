#!/usr/bin/env bash
# Builds the program without a window for 64-bit Windows with Debian's
# MinGW-w64, and a zip to install it with: replicador-lumiara.exe, the DLLs
# it needs, the settings example and LEIA-ME.txt. The zip's path is the last
# line printed.
#
# Everything comes from Debian: MariaDB Connector/C is built from the
# libmariadb/ folder of Debian's source package of MariaDB (the one
# libmariadb3 comes from), and the part of Qt the command line uses (Qt Core)
# from Debian's source package qt6-base, of the same version as the host's
# qt6-base-dev (its moc and rcc serve the cross build). apt-get source needs
# deb-src entries: when there are none, the script adds them beside the
# system's deb entries (the same hosts and suites), in
# /etc/apt/sources.list.d/replicador-lumiara-fontes.sources. Nothing else is
# downloaded.
#
# The sources, Connector/C and Qt Core are built once and kept under
# BUILD_DIR/terceiros (or $LUMIARA_TERCEIROS; about 1.5 GB); a second run
# rebuilds only the program.
# scripts/deps.sh --testes installs the compiler and the tools.
#
# With --janela the program has its window too, as on Linux: Qt Gui, Qt
# Widgets, the windows platform plugin and the style plugin are cross-built
# from the same qt6-base source into BUILD_DIR/terceiros/qt-janela (Qt Core
# with them), and the zip gains their DLLs and plugins. That Qt build takes
# far longer than Qt Core's, so the suite (scripts/test.sh) never starts it:
# tests/windows_janela.sh checks its program when it is there.
#
# Usage: scripts/windows.sh [--janela] [BUILD_DIR]   (default: build-windows)
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JANELA=OFF
if [ "${1:-}" = --janela ]; then
    JANELA=ON
    shift
fi
BUILD=$(mkdir -p "${1:-$ROOT/build-windows}" && cd "${1:-$ROOT/build-windows}" && pwd)
TERCEIROS=${LUMIARA_TERCEIROS:-$BUILD/terceiros}
JOBS=${LUMIARA_JOBS:-2}
TOOLCHAIN=$ROOT/cmake/mingw-w64-x86_64.cmake
MINGW=x86_64-w64-mingw32

falha() { echo "windows: $*" >&2; exit 1; }
passo() { echo "windows: $* ($(date +%H:%M:%S))" >&2; }

for ferramenta in $MINGW-g++-posix $MINGW-gcc-posix $MINGW-windres cmake ninja dpkg-source apt-get; do
    command -v "$ferramenta" >/dev/null || falha "falta $ferramenta (bash scripts/deps.sh --testes)"
done
[ -x /usr/lib/qt6/libexec/moc ] || falha "faltam as ferramentas do Qt 6 do sistema (bash scripts/deps.sh)"

SUDO=
if [ "$(id -u)" -ne 0 ]; then
    SUDO=sudo
fi

# deb-src entries mirroring the system's Debian deb entries, when apt knows
# no source package yet.
fontes_do_apt() {
    apt-cache showsrc mariadb 2>/dev/null | grep -q '^Package: mariadb' &&
        apt-cache showsrc qt6-base 2>/dev/null | grep -q '^Package: qt6-base' && return 0
    local lista=/etc/apt/sources.list.d/replicador-lumiara-fontes.sources novo
    novo=$(mktemp)
    # deb822 files: each stanza of Types: deb whose URIs are Debian's.
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -r "$f" ] && [ "$f" != "$lista" ] || continue
        awk 'BEGIN { RS = ""; FS = "\n" }
             /(^|\n)Types:[^\n]*deb([ \t\n]|$)/ && /(^|\n)URIs:[^\n]*debian/ {
                 n = split($0, l, "\n"); out = ""
                 for (i = 1; i <= n; i++) {
                     if (l[i] ~ /^#/) continue
                     if (l[i] ~ /^Types:/) l[i] = "Types: deb-src"
                     out = out l[i] "\n"
                 }
                 printf "%s\n", out
             }' "$f" >>"$novo"
    done
    # One-line files: each "deb" line whose URI is Debian's.
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -r "$f" ] || continue
        sed -n 's/^[[:space:]]*deb\([[:space:]][^#]*debian.*\)$/Types: deb-src\nX-Linha:\1\n/p' "$f" |
            awk '/^X-Linha:/ {
                     sub(/^X-Linha:[ \t]*/, ""); opc = ""
                     if ($0 ~ /^\[/) { opc = substr($0, 2, index($0, "]") - 2); $0 = substr($0, index($0, "]") + 1) }
                     n = split($0, p, /[ \t]+/); k = 0
                     for (i = 1; i <= n; i++) if (p[i] != "") q[++k] = p[i]
                     printf "URIs: %s\nSuites: %s\nComponents:", q[1], q[2]
                     for (i = 3; i <= k; i++) printf " %s", q[i]
                     printf "\n"
                     if (opc ~ /signed-by=/) { sub(/.*signed-by=/, "", opc); sub(/[ \t].*/, "", opc); printf "Signed-By: %s\n", opc }
                     printf "\n"; next }
                 { print }' >>"$novo"
    done
    [ -s "$novo" ] || { rm -f "$novo"; falha "nenhuma entrada deb do Debian em /etc/apt para espelhar como deb-src"; }
    passo "acrescentando as fontes do Debian (deb-src) em $lista"
    $SUDO install -m 644 "$novo" "$lista"
    rm -f "$novo"
    $SUDO apt-get update -qq || falha "apt-get update falhou depois de acrescentar $lista"
}

# Downloads and unpacks Debian's source package $1 into $2, trying the
# version $3 first and then every version apt knows, newest first (a
# mirror may lack the newest one's files).
fonte_debian() {
    local pacote=$1 destino=$2 preferida=$3 baixar v
    [ -d "$destino" ] && return 0
    fontes_do_apt
    baixar=$TERCEIROS/baixados/$pacote
    rm -rf "$baixar" && mkdir -p "$baixar"
    for v in $( (echo "$preferida"; apt-cache showsrc "$pacote" | sed -n 's/^Version: //p' | sort -ruV) |
                awk 'NF && !visto[$0]++'); do
        passo "apt-get source $pacote=$v"
        if (cd "$baixar" && apt-get source -qq --download-only "$pacote=$v" >/dev/null 2>"$baixar/erro.log"); then
            # (apt-get checked the files against the signed index.)
            (cd "$baixar" && dpkg-source -x ./*.dsc "$destino.tmp" >"$baixar/dpkg-source.log" 2>&1) ||
                { cat "$baixar/dpkg-source.log" >&2; falha "dpkg-source -x de $pacote $v falhou"; }
            mv "$destino.tmp" "$destino"
            echo "$v" >"$destino/.versao-debian"
            rm -rf "$baixar"
            return 0
        fi
        sed 's/^/  /' "$baixar/erro.log" >&2
        rm -f "$baixar"/*
    done
    falha "não foi possível baixar a fonte de $pacote do Debian (apt-get source)"
}

mkdir -p "$TERCEIROS"
export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER-$(command -v ccache || true)}
export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER-$(command -v ccache || true)}

# --- MariaDB Connector/C ----------------------------------------------------
CONECTOR=$TERCEIROS/conector
if [ ! -f "$CONECTOR/lib/mariadb/libmariadb.dll" ]; then
    versao_cliente=$(dpkg-query -W -f='${source:Version}' libmariadb3 2>/dev/null || true)
    fonte_debian mariadb "$TERCEIROS/mariadb" "$versao_cliente"
    passo "construindo o MariaDB Connector/C ($(cat "$TERCEIROS/mariadb/.versao-debian"))"
    [ -f "$TERCEIROS/conector-build/build.ninja" ] ||
    cmake -S "$TERCEIROS/mariadb/libmariadb" -B "$TERCEIROS/conector-build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$CONECTOR" \
        -DWITH_SSL=SCHANNEL -DWITH_UNIT_TESTS=OFF -DWITH_CURL=OFF -DWITH_EXTERNAL_ZLIB=OFF \
        >"$TERCEIROS/conector.log" 2>&1 &&
    cmake --build "$TERCEIROS/conector-build" -j"$JOBS" >>"$TERCEIROS/conector.log" 2>&1 &&
    cmake --install "$TERCEIROS/conector-build" >>"$TERCEIROS/conector.log" 2>&1 ||
        { tail -n 40 "$TERCEIROS/conector.log" >&2; falha "o MariaDB Connector/C não foi construído (veja $TERCEIROS/conector.log)"; }
fi

# --- Qt Core (and, with --janela, Qt Gui and Qt Widgets) -------------------
# Qt Core only: the command line's parser, JSON, files and paths. The host's
# Qt 6 (qt6-base-dev) gives the tools (moc, rcc, uic). A build broken off
# goes on where it stopped.
QT_OPCOES=(-DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_testlib=OFF -DFEATURE_concurrent=OFF
           -DFEATURE_xml=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF -DFEATURE_icu=OFF
           -DINPUT_pcre=qt -DINPUT_doubleconversion=qt)
if [ "$JANELA" = ON ]; then
    # The window: Qt Gui (its PNG, fonts and text shaping from Qt's own
    # copies), Qt Widgets, the windows platform plugin and the Windows
    # styles. It draws with the CPU: no OpenGL, Vulkan or Direct2D.
    QT=$TERCEIROS/qt-janela
    QT_BUILD=$TERCEIROS/qt-janela-build
    QT_LOG=$TERCEIROS/qt-janela.log
    QT_PRONTO=$QT/plugins/platforms/qwindows.dll
    QT_NOME="o Qt Core, o Qt Gui e o Qt Widgets"
    QT_OPCOES+=(-DFEATURE_gui=ON -DFEATURE_widgets=ON -DINPUT_opengl=no -DFEATURE_opengl=OFF
                -DFEATURE_vulkan=OFF -DFEATURE_direct2d=OFF -DFEATURE_jpeg=OFF
                -DINPUT_libpng=qt -DINPUT_harfbuzz=qt -DINPUT_freetype=qt)
else
    QT=$TERCEIROS/qt
    QT_BUILD=$TERCEIROS/qt-build
    QT_LOG=$TERCEIROS/qt.log
    QT_PRONTO=$QT/bin/Qt6Core.dll
    QT_NOME="o Qt Core"
    QT_OPCOES+=(-DFEATURE_gui=OFF -DFEATURE_widgets=OFF)
fi
if [ ! -f "$QT_PRONTO" ]; then
    versao_qt=$(dpkg-query -W -f='${source:Version}' qt6-base-dev 2>/dev/null || true)
    fonte_debian qt6-base "$TERCEIROS/qt6-base" "$versao_qt"
    [ "$(cat "$TERCEIROS/qt6-base/.versao-debian")" = "$versao_qt" ] ||
        falha "a fonte do qt6-base ($(cat "$TERCEIROS/qt6-base/.versao-debian")) não é a versão do qt6-base-dev ($versao_qt), cujo moc e rcc a construção usa"
    passo "construindo $QT_NOME ($versao_qt)"
    [ -f "$QT_BUILD/build.ninja" ] ||
    cmake -S "$TERCEIROS/qt6-base" -B "$QT_BUILD" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$QT" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
        "${QT_OPCOES[@]}" >"$QT_LOG" 2>&1 &&
    cmake --build "$QT_BUILD" -j"$JOBS" >>"$QT_LOG" 2>&1 &&
    cmake --install "$QT_BUILD" >>"$QT_LOG" 2>&1 ||
        { tail -n 40 "$QT_LOG" >&2; falha "$QT_NOME não foi construído (veja $QT_LOG)"; }
fi

# --- The program ------------------------------------------------------------
passo "construindo replicador-lumiara.exe"
# The program with the window is built and zipped apart from the one
# without: both may live in the same BUILD_DIR.
SUFIXO=
[ "$JANELA" = ON ] && SUFIXO=-janela
PROGRAMA=$BUILD/programa$SUFIXO
# Qt's own toolchain file puts its folder among the places a cross build
# looks in, then reads ours.
cmake -S "$ROOT" -B "$PROGRAMA" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$QT/lib/cmake/Qt6/qt.toolchain.cmake" -DQT_CHAINLOAD_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DMARIADB_INCLUDE_DIR="$CONECTOR/include/mariadb" -DMARIADB_LIBRARY="$CONECTOR/lib/mariadb/liblibmariadb.dll.a" \
    -DMARIADB_DLL="$CONECTOR/lib/mariadb/libmariadb.dll" -DMARIADB_PLUGIN_DIR="$CONECTOR/lib/mariadb/plugin" \
    -DLUMIARA_JANELA=$JANELA -DBUILD_TESTING=OFF >"$PROGRAMA.log" 2>&1 ||
    { cat "$PROGRAMA.log" >&2; falha "a configuração do programa falhou"; }
cmake --build "$PROGRAMA" -j"$JOBS" --target replicador-lumiara >>"$PROGRAMA.log" 2>&1 ||
    { tail -n 40 "$PROGRAMA.log" >&2; falha "replicador-lumiara.exe não foi construído (veja $PROGRAMA.log)"; }

# --- The zip ----------------------------------------------------------------
VERSAO=$(sed -n 's/^project(ReplicadorLumiara VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")
NOME=replicador-lumiara-$VERSAO-windows-x64
ZIPS=$BUILD/zip$SUFIXO
PASTA=$ZIPS/$NOME
rm -rf "$ZIPS" && mkdir -p "$PASTA/plugin"
cp "$PROGRAMA/app/replicador-lumiara.exe" "$PASTA/"
cp "$CONECTOR/lib/mariadb/libmariadb.dll" "$QT/bin/Qt6Core.dll" "$PASTA/"
if [ "$JANELA" = ON ]; then
    # The window's Qt, laid out as Qt looks for it beside the program: the
    # platform plugin in platforms\, the Windows 10/11 look in styles\.
    cp "$QT/bin/Qt6Gui.dll" "$QT/bin/Qt6Widgets.dll" "$PASTA/"
    mkdir -p "$PASTA/platforms" "$PASTA/styles"
    cp "$QT/plugins/platforms/qwindows.dll" "$PASTA/platforms/"
    cp "$QT/plugins/styles/"*.dll "$PASTA/styles/"
fi
cp "$CONECTOR/lib/mariadb/plugin/"*.dll "$PASTA/plugin/"
# The MinGW-w64 runtime the program, Qt and Connector/C link to.
GCC_DIR=$(dirname "$($MINGW-g++-posix -print-libgcc-file-name)")
for dll in libstdc++-6.dll libgcc_s_seh-1.dll; do
    cp "$GCC_DIR/$dll" "$PASTA/"
done
cp "/usr/$MINGW/lib/libwinpthread-1.dll" "$PASTA/"
for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
    $MINGW-strip --strip-unneeded "$PASTA/$dll"
done
# Every DLL the program and its DLLs import is either shipped or Windows' own.
plugins=()
[ "$JANELA" = ON ] && plugins=("$PASTA"/platforms/*.dll "$PASTA"/styles/*.dll)
faltam=$(for f in "$PASTA"/*.exe "$PASTA"/*.dll "${plugins[@]}"; do
             $MINGW-objdump -p "$f" | sed -n 's/^[[:space:]]*DLL Name: //p'
         done | sort -u | while read -r dll; do
             [ -e "$PASTA/$dll" ] && continue
             case "${dll,,}" in
                 kernel32.dll|user32.dll|advapi32.dll|shell32.dll|ole32.dll|ws2_32.dll|secur32.dll|crypt32.dll|\
                 bcrypt.dll|ncrypt.dll|netapi32.dll|userenv.dll|version.dll|winmm.dll|mpr.dll|shlwapi.dll|\
                 msvcrt.dll|api-ms-win-*|authz.dll|rpcrt4.dll|oleaut32.dll|dnsapi.dll|iphlpapi.dll|\
                 gdi32.dll|comdlg32.dll|comctl32.dll|dwmapi.dll|uxtheme.dll|imm32.dll|d3d9.dll|d3d11.dll|\
                 d3d12.dll|dxgi.dll|dwrite.dll|d2d1.dll|setupapi.dll|wtsapi32.dll|shcore.dll|winspool.drv|\
                 oleacc.dll|usp10.dll|ntdll.dll) ;;
                 *) echo "$dll" ;;
             esac
         done)
[ -z "$faltam" ] || falha "DLLs que o programa usa e o zip não leva: $faltam"
sed 's/$/\r/' "$ROOT/config/replicador.cnf.example" >"$PASTA/replicador.cnf.example"
if [ "$JANELA" = ON ]; then
    # Qt finds its Portuguese texts (Debian's qt6-translations-l10n) in
    # translations\ beside the program.
    mkdir -p "$PASTA/translations"
    cp /usr/share/qt6/translations/qtbase_pt_BR.qm "$PASTA/translations/" ||
        falha "faltam as traduções do Qt (bash scripts/deps.sh)"
    printf '[Paths]\r\nPrefix = .\r\n' >"$PASTA/qt.conf"
    # The text of the zip with the window says so.
    sed -e '1s/, sem janela$//' -e '2s/=\{12\}$//' \
        -e '/^programa do Linux (replicador-lumiara.exe --help mostra todos)\.$/a\
\
Aberto sem comando (com dois cliques ou por um atalho), o programa mostra a\
janela: marque as filiais e clique em Atualizar; ele pergunta antes de gravar.' \
        "$ROOT/packaging/windows/LEIA-ME.txt"
else
    cat "$ROOT/packaging/windows/LEIA-ME.txt"
fi | sed "s/@VERSAO@/$VERSAO/g; s/\$/\r/" >"$PASTA/LEIA-ME.txt"
(cd "$ZIPS" && cmake -E tar cf "$NOME.zip" --format=zip "$NOME")
echo "$ZIPS/$NOME.zip"
