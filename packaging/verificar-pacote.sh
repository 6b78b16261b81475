#!/usr/bin/env bash
# Builds the .deb from a build tree and tries it as a store's machine would,
# without touching this machine's system: its dependencies resolved by apt
# (simulated), its files unpacked into a scratch root, every library the
# program needs found, and the unpacked program run: --help, --version and a
# headless update against the running local servers (REPLICADOR_CONFIG, as
# scripts/test.sh sets it), whose branches must then hold Central's rows.
#
# Usage: packaging/verificar-pacote.sh BUILD_DIR    ($CPACK: cpack to use)
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$(cd "${1:?usage: verificar-pacote.sh BUILD_DIR}" && pwd)

falha() { echo "pacote: $*" >&2; exit 1; }
passo() { echo "pacote: $*"; }

[ -n "${REPLICADOR_CONFIG:-}" ] && [ -r "$REPLICADOR_CONFIG" ] ||
    falha "REPLICADOR_CONFIG não aponta para as configurações dos servidores locais (scripts/sandbox.sh start)"
SANDBOX=$(dirname "$REPLICADOR_CONFIG")

WORK=$(mktemp -d "${TMPDIR:-/tmp}/pacote.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

# --- build -------------------------------------------------------------------
(cd "$BUILD" && "${CPACK:-cpack}" -G DEB -B "$WORK/cpack") >"$WORK/cpack.log" 2>&1 ||
    { tail -n 40 "$WORK/cpack.log" >&2; falha "cpack não gerou o pacote"; }
DEB=$(ls "$WORK"/cpack/replicador-lumiara_*.deb 2>/dev/null | head -n 1)
[ -n "$DEB" ] || falha "cpack terminou sem replicador-lumiara_*.deb"
passo "gerado $(basename "$DEB")"

# --- control -----------------------------------------------------------------
DEPENDS=$(dpkg-deb -f "$DEB" Depends)
for d in libqt6core6 libqt6gui6 libqt6widgets6 libmariadb3 qt6-translations-l10n; do
    grep -Eq "(^|[ ,])$d([ ,(]|$)" <<<"$DEPENDS" || falha "Depends não cita $d: $DEPENDS"
done
passo "Depends: $DEPENDS"
if command -v apt-get >/dev/null; then
    # What apt would do to install it here: nothing may be missing or broken.
    apt-get install -s -q "$DEB" >"$WORK/apt.log" 2>&1 ||
        { cat "$WORK/apt.log" >&2; falha "apt não resolve as dependências do pacote"; }
fi

# --- contents ----------------------------------------------------------------
RAIZ=$WORK/raiz
dpkg-deb -x "$DEB" "$RAIZ"
for f in usr/bin/replicador-lumiara \
         usr/share/applications/replicador-lumiara.desktop \
         usr/share/icons/hicolor/scalable/apps/replicador-lumiara.svg \
         usr/share/icons/hicolor/16x16/apps/replicador-lumiara.png \
         usr/share/icons/hicolor/48x48/apps/replicador-lumiara.png \
         usr/share/icons/hicolor/256x256/apps/replicador-lumiara.png \
         usr/share/man/man1/replicador-lumiara.1 \
         usr/share/doc/replicador-lumiara/README.md \
         usr/share/doc/replicador-lumiara/replicador.cnf.example \
         usr/lib/systemd/system/replicador-lumiara.service \
         usr/lib/systemd/system/replicador-lumiara.timer; do
    [ -e "$RAIZ/$f" ] || falha "o pacote não tem /$f"
done
# Nothing outside /usr: the settings, with their passwords, are the site's.
fora=$(cd "$RAIZ" && find . -mindepth 1 -maxdepth 1 ! -name usr)
[ -z "$fora" ] || falha "o pacote instala fora de /usr: $fora"
# The service runs what the package installs, with the settings the README names.
grep -q '^ExecStart=replicador-lumiara --config /etc/replicador-lumiara/replicador.cnf --atualizar --sim$' \
    "$RAIZ/usr/lib/systemd/system/replicador-lumiara.service" || falha "ExecStart do serviço fora do combinado"
grep -q '^Exec=replicador-lumiara$' "$RAIZ/usr/share/applications/replicador-lumiara.desktop" ||
    falha "Exec do atalho fora do combinado"
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$RAIZ/usr/share/applications/replicador-lumiara.desktop" || falha "atalho inválido"
fi
passo "arquivos em seus lugares"

if command -v systemd-analyze >/dev/null; then
    # The units as systemd reads them: a misspelt key is only a warning there,
    # so any word from it fails. The program is looked for where the package
    # puts it, here the scratch root.
    mkdir "$WORK/unidades"
    sed "s|^ExecStart=replicador-lumiara |ExecStart=$RAIZ/usr/bin/replicador-lumiara |" \
        "$RAIZ/usr/lib/systemd/system/replicador-lumiara.service" >"$WORK/unidades/replicador-lumiara.service"
    cp "$RAIZ/usr/lib/systemd/system/replicador-lumiara.timer" "$WORK/unidades/"
    systemd-analyze verify --man=no "$WORK/unidades/replicador-lumiara.timer" \
        "$WORK/unidades/replicador-lumiara.service" >"$WORK/unidades.log" 2>&1 || true
    if [ -s "$WORK/unidades.log" ]; then
        cat "$WORK/unidades.log" >&2
        falha "systemd-analyze verify reclama do serviço ou do temporizador"
    fi
    passo "serviço e temporizador aceitos por systemd-analyze verify"
fi

# --- the unpacked program ----------------------------------------------------
PROGRAMA=$RAIZ/usr/bin/replicador-lumiara
if ldd "$PROGRAMA" | grep -q 'not found'; then
    ldd "$PROGRAMA" | grep 'not found' >&2
    falha "bibliotecas ausentes"
fi
passo "ldd: todas as bibliotecas encontradas"

unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
"$PROGRAMA" --help >"$WORK/ajuda.txt" </dev/null || falha "--help terminou com $?"
grep -q -- '--atualizar' "$WORK/ajuda.txt" || falha "--help não lista --atualizar"
VERSAO=$(dpkg-deb -f "$DEB" Version)
grep -q -- '--version' "$WORK/ajuda.txt" || falha "--help não lista --version"
"$PROGRAMA" --version >"$WORK/versao.txt" </dev/null || falha "--version terminou com $?"
grep -qF "${VERSAO%-*}" "$WORK/versao.txt" ||
    falha "--version diz '$(cat "$WORK/versao.txt")', o pacote é $VERSAO"
passo "--version: $(head -n 1 "$WORK/versao.txt")"

# A headless run from fresh data: the sample catalogue at Central, empty branches.
bash "$ROOT/scripts/sandbox.sh" reset "$SANDBOX" >/dev/null 2>"$WORK/reset.log" ||
    { cat "$WORK/reset.log" >&2; falha "não recarregou os servidores locais"; }
status=0
"$PROGRAMA" --atualizar --sim >"$WORK/saida.txt" 2>"$WORK/erros.txt" </dev/null || status=$?
if [ "$status" -ne 0 ]; then
    cat "$WORK/erros.txt" >&2
    falha "--atualizar --sim terminou com $status"
fi
grep -q 'CONCLUÍDO COM SUCESSO...' "$WORK/saida.txt" || falha "a atualização não disse CONCLUÍDO COM SUCESSO..."
conta() { bash "$ROOT/scripts/sandbox.sh" sql "$1" "$SANDBOX" -N -e "select count(*) from $2"; }
for tabela in cadprod codbarras cadsecao cadtabprecos; do
    central=$(conta central "$tabela")
    [ "$central" -gt 0 ] || falha "a Central de teste não tem $tabela"
    for filial in juazeiro crato saopedro cd; do
        n=$(conta "$filial" "$tabela")
        [ "$n" = "$central" ] || falha "$filial tem $n linhas em $tabela; a Central, $central"
    done
done
# Price items travel only for products not marked deleted.
itens=$(conta central "tabprecositens i join cadprod p on p.codprod = i.codprod where p.excluido <> 'S'")
[ "$itens" -gt 0 ] || falha "a Central de teste não tem itens de tabela de preço"
for filial in juazeiro crato saopedro cd; do
    n=$(conta "$filial" tabprecositens)
    [ "$n" = "$itens" ] || falha "$filial tem $n itens de tabela de preço; deveria ter $itens"
done
passo "atualização sem janela: as quatro filiais com o cadastro da Central"
