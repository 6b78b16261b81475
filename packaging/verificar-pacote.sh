#!/usr/bin/env bash
# Builds the .deb from a build tree and tries it as a store's machine would,
# without touching this machine's system: its dependencies resolved by apt
# (simulated), lintian's verdict, the Debian files (changelog, copyright,
# compressed manual), the machine's settings (a conffile, root's only), the
# confined service, its files unpacked into a scratch root, every library the
# program needs found, the unpacked program run (--historico with the
# settings as installed, --help, --version and a headless update against the
# running local servers, REPLICADOR_CONFIG as scripts/test.sh sets it, whose
# branches must then hold Central's rows), and, as root, an install, upgrade, remove and purge by dpkg
# into a scratch root whose maintainer scripts run outside any chroot with
# DPKG_ROOT set, so that they act on the scratch root only.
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
# The window's X11 platform plugin is in libqt6gui6 itself (a Depends), so an
# install without recommended packages still opens the window.
if dpkg-query -W -f='${Status}' libqt6gui6 2>/dev/null | grep -q 'install ok installed'; then
    dpkg -L libqt6gui6 | grep -q '/plugins/platforms/libqxcb\.so$' ||
        falha "libqt6gui6 não traz o plugin xcb: a janela precisaria de um pacote recomendado"
    passo "plugin xcb da janela em libqt6gui6"
fi
if command -v apt-get >/dev/null; then
    # What apt would do to install it here, without the recommended packages:
    # nothing may be missing or broken.
    apt-get install -s -q --no-install-recommends "$DEB" >"$WORK/apt.log" 2>&1 ||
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
         usr/share/man/man1/replicador-lumiara.1.gz \
         usr/share/doc/replicador-lumiara/README.md \
         usr/share/doc/replicador-lumiara/LEIAME.md \
         usr/share/doc/replicador-lumiara/changelog.Debian.gz \
         usr/share/doc/replicador-lumiara/copyright \
         usr/share/doc/replicador-lumiara/replicador.cnf.example \
         usr/lib/systemd/system/replicador-lumiara.service \
         usr/lib/systemd/system/replicador-lumiara.timer; do
    [ -e "$RAIZ/$f" ] || falha "o pacote não tem /$f"
done
[ ! -e "$RAIZ/usr/share/man/man1/replicador-lumiara.1" ] || falha "o pacote traz o manual sem comprimir"
# Nothing outside /usr but the machine's settings, still without servers nor
# passwords: root's only (they will hold the passwords), in a folder only root
# can change, and a conffile, so that dpkg keeps the admin's edits.
fora=$(cd "$RAIZ" && find . -mindepth 1 ! -path './usr' ! -path './usr/*' ! -path ./etc \
           ! -path ./etc/replicador-lumiara ! -path ./etc/replicador-lumiara/replicador.cnf)
[ -z "$fora" ] || falha "o pacote instala fora de /usr: $fora"
CNF=etc/replicador-lumiara/replicador.cnf
dpkg-deb -c "$DEB" >"$WORK/conteudo.txt"
grep -Eq "^-rw------- root/root .* \./$CNF\$" "$WORK/conteudo.txt" ||
    falha "o pacote não traz /$CNF de root com modo 600: $(grep etc/ "$WORK/conteudo.txt" || true)"
grep -Eq '^drwxr-xr-x root/root .* \./etc/replicador-lumiara/$' "$WORK/conteudo.txt" ||
    falha "a pasta /etc/replicador-lumiara do pacote não é de root com modo 755"
cmp -s "$RAIZ/$CNF" "$ROOT/packaging/linux/replicador.cnf" || falha "/$CNF do pacote não é packaging/linux/replicador.cnf"
grep -qx 'historico=/var/lib/replicador-lumiara/historico.jsonl' "$RAIZ/$CNF" ||
    falha "/$CNF não nomeia o histórico da máquina em [replicador]"
grep -q '^\[\(client\|central\|juazeiro\|crato\|saopedro\|cd\)' "$RAIZ/$CNF" &&
    falha "/$CNF já traz servidores: eles são do administrador"
[ "$(dpkg-deb -I "$DEB" conffiles)" = "/$CNF" ] ||
    falha "dpkg-deb -I não mostra /$CNF como conffile"
# The service runs what the package installs, with the settings the README
# names, and leaves its report in its log folder. It names no data folder of
# its own: the history's place comes from the settings, as for --historico.
SERVICO=$RAIZ/usr/lib/systemd/system/replicador-lumiara.service
grep -q '^ExecStart=replicador-lumiara --config /etc/replicador-lumiara/replicador.cnf --atualizar --so-diferencas --sim --relatorio /var/log/replicador-lumiara/ultima.json$' \
    "$SERVICO" || falha "ExecStart do serviço fora do combinado"
grep -q '^LogsDirectory=replicador-lumiara$' "$SERVICO" || falha "o serviço não tem LogsDirectory=replicador-lumiara"
grep -q '^StateDirectory=replicador-lumiara$' "$SERVICO" || falha "o serviço não tem StateDirectory=replicador-lumiara"
! grep -q 'XDG_DATA_HOME' "$SERVICO" || falha "o serviço ainda define XDG_DATA_HOME"
grep -q '^Exec=replicador-lumiara$' "$RAIZ/usr/share/applications/replicador-lumiara.desktop" ||
    falha "Exec do atalho fora do combinado"
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$RAIZ/usr/share/applications/replicador-lumiara.desktop" || falha "atalho inválido"
fi
passo "arquivos em seus lugares"

# --- Debian's files ------------------------------------------------------------
DOC=$RAIZ/usr/share/doc/replicador-lumiara
for gz in "$DOC/changelog.Debian.gz" "$RAIZ/usr/share/man/man1/replicador-lumiara.1.gz"; do
    gzip -t "$gz" || falha "${gz#$RAIZ} não é um gzip válido"
    # gzip -9n: no file name and no time stamp in the header (bytes 3 to 7).
    [ "$(od -An -tu1 -j3 -N5 "$gz" | tr -s ' ')" = " 0 0 0 0 0" ] ||
        falha "${gz#$RAIZ} guarda nome ou data do arquivo (gzip -9n)"
done
gzip -dc "$DOC/changelog.Debian.gz" >"$WORK/changelog"
[ "$(dpkg-parsechangelog -l "$WORK/changelog" -S Source)" = replicador-lumiara ] ||
    falha "o changelog não é do pacote replicador-lumiara"
[ "$(dpkg-parsechangelog -l "$WORK/changelog" -S Version)" = "$(dpkg-deb -f "$DEB" Version)" ] ||
    falha "o changelog começa na versão $(dpkg-parsechangelog -l "$WORK/changelog" -S Version); o pacote é $(dpkg-deb -f "$DEB" Version)"
[ "$(head -n 1 "$DOC/copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
    falha "copyright fora do formato legível por máquina"
grep -q '^Files: \*$' "$DOC/copyright" && grep -q '^License: ' "$DOC/copyright" ||
    falha "copyright sem parágrafo Files: * com License:"
gzip -dc "$RAIZ/usr/share/man/man1/replicador-lumiara.1.gz" |
    cmp -s - "$ROOT/packaging/linux/replicador-lumiara.1" || falha "a página de manual do pacote não é a do código"
passo "changelog.Debian.gz, copyright e manual comprimido"

# --- lintian -------------------------------------------------------------------
# No error; warnings are printed (and explained where the package is built).
if command -v lintian >/dev/null; then
    status=0
    lintian --fail-on error "$DEB" >"$WORK/lintian.txt" 2>&1 || status=$?
    cat "$WORK/lintian.txt"
    if [ "$status" -ne 0 ] || grep -q '^E: ' "$WORK/lintian.txt"; then
        falha "lintian achou erros no pacote (status $status)"
    fi
    passo "lintian: nenhum erro ($(grep -c '^W: ' "$WORK/lintian.txt" || true) avisos)"
else
    passo "lintian não instalado (bash scripts/deps.sh --testes): verificação do lintian pulada"
fi

# --- maintainer scripts ----------------------------------------------------------
CONTROLE=$WORK/controle
dpkg-deb -e "$DEB" "$CONTROLE"
for m in postinst prerm postrm; do
    [ -x "$CONTROLE/$m" ] || falha "o pacote não tem o script $m executável"
    sh -n "$CONTROLE/$m" || falha "o script $m tem erro de sintaxe"
done
# Removing stops the timer and the run, and switches the timer off; purging
# removes the site's folders. The cycle below runs them for real.
grep -q 'deb-systemd-invoke stop replicador-lumiara.timer replicador-lumiara.service' "$CONTROLE/prerm" ||
    falha "prerm não para o temporizador e o serviço"
grep -q 'deb-systemd-helper "$1" "$TIMER"' "$CONTROLE/postrm" && grep -q 'desligar disable' "$CONTROLE/postrm" ||
    falha "postrm não desliga o temporizador na remoção"
for pasta in /etc/replicador-lumiara /var/lib/replicador-lumiara /var/log/replicador-lumiara; do
    grep -q "\"\${DPKG_ROOT:-}$pasta\"" "$CONTROLE/postrm" || falha "postrm não apaga $pasta no purge"
done
passo "postinst, prerm e postrm presentes"

# --- install, upgrade, remove and purge in a scratch root -----------------------
# dpkg --root with --force-script-chrootless runs the maintainer scripts here,
# not chrooted, with DPKG_ROOT naming the scratch root; they must act on it
# alone (systemd is only called with an empty DPKG_ROOT). A throwaway package
# proves first that this dpkg sets DPKG_ROOT so; otherwise, or without root
# (dpkg writes files owned by root), the cycle is skipped.
ciclo() {
    local R=$WORK/maquina canario=$WORK/canario vista=$WORK/raiz-vista
    local LINK=etc/systemd/system/timers.target.wants/replicador-lumiara.timer
    local ESTADO=var/lib/systemd/deb-systemd-helper-enabled/replicador-lumiara.timer.dsh-also
    mkdir -p "$R/var/lib/dpkg/info" "$R/var/lib/dpkg/updates" "$R/var/log"
    : >"$R/var/lib/dpkg/status"
    : >"$R/var/lib/dpkg/available"
    d() { dpkg --root="$R" --force-script-chrootless --force-depends "$@" >>"$WORK/dpkg.log" 2>&1 ||
              { cat "$WORK/dpkg.log" >&2; falha "dpkg $* na raiz de teste falhou"; }; }
    estado() { dpkg-query --root="$R" -W -f='${db:Status-Abbrev}' replicador-lumiara 2>/dev/null | tr -d ' ' || true; }

    mkdir -p "$canario/DEBIAN"
    printf 'Package: lumiara-canario\nVersion: 1\nArchitecture: all\nMaintainer: TI <ti@lumiara.example>\nDescription: teste\n' \
        >"$canario/DEBIAN/control"
    printf '#!/bin/sh\nprintf %%s "${DPKG_ROOT:-}" >"%s"\n' "$vista" >"$canario/DEBIAN/postinst"
    chmod 755 "$canario/DEBIAN/postinst"
    dpkg-deb -b "$canario" "$WORK/canario.deb" >/dev/null
    d -i "$WORK/canario.deb"
    if [ "$(cat "$vista" 2>/dev/null)" != "$R" ]; then
        passo "este dpkg não passa DPKG_ROOT aos scripts fora do chroot: ciclo instalar/remover pulado"
        return 0
    fi
    d -P lumiara-canario

    # Install: the timer stays off, its links recorded for later.
    d -i "$DEB"
    [ "$(estado)" = ii ] || falha "depois de instalar, dpkg diz '$(estado)'"
    [ -x "$R/usr/bin/replicador-lumiara" ] || falha "a instalação não pôs /usr/bin/replicador-lumiara"
    [ ! -e "$R/$LINK" ] && [ ! -L "$R/$LINK" ] || falha "a instalação ligou o temporizador"
    [ -f "$R/$ESTADO" ] || falha "postinst não registrou os links do temporizador (deb-systemd-helper update-state)"
    [ "$(stat -c '%a %U %G' "$R/$CNF")" = "600 root root" ] ||
        falha "a instalação pôs /$CNF com $(stat -c '%a %U %G' "$R/$CNF"), não 600 root root"
    [ "$(stat -c '%a %U' "$R/etc/replicador-lumiara")" = "755 root" ] ||
        falha "a instalação pôs /etc/replicador-lumiara com $(stat -c '%a %U' "$R/etc/replicador-lumiara")"
    cmp -s "$R/$CNF" "$RAIZ/$CNF" || falha "a instalação não pôs o /$CNF do pacote"

    # The admin switches it on and runs it: settings, history, report.
    mkdir -p "$(dirname "$R/$LINK")" "$R/etc/replicador-lumiara" "$R/var/lib/replicador-lumiara" \
             "$R/var/log/replicador-lumiara"
    ln -s /usr/lib/systemd/system/replicador-lumiara.timer "$R/$LINK"
    echo '[client]' >>"$R/$CNF"
    echo '{}' >"$R/var/lib/replicador-lumiara/historico.jsonl"
    echo '{}' >"$R/var/log/replicador-lumiara/ultima.json"

    # Upgrade (the same package again: prerm upgrade, postinst configure
    # VERSION): the enabled timer stays enabled.
    d -i "$DEB"
    [ "$(estado)" = ii ] || falha "depois de atualizar, dpkg diz '$(estado)'"
    [ -L "$R/$LINK" ] || falha "a atualização desligou o temporizador que o administrador ligou"
    [ "$(tail -n 1 "$R/$CNF")" = '[client]' ] || falha "a atualização desfez o que o administrador escreveu em /$CNF"
    [ ! -e "$R/$CNF.dpkg-new" ] && [ ! -e "$R/$CNF.dpkg-old" ] || falha "a atualização deixou /$CNF.dpkg-*"

    # Remove: the timer off and no link left; the site's files stay.
    d -r replicador-lumiara
    [ "$(estado)" = rc ] || falha "depois de remover, dpkg diz '$(estado)' (rc: só configuração)"
    [ ! -e "$R/usr/bin/replicador-lumiara" ] || falha "a remoção deixou o programa"
    [ ! -L "$R/$LINK" ] || falha "a remoção deixou o link $LINK"
    for f in "$CNF" var/lib/replicador-lumiara/historico.jsonl \
             var/log/replicador-lumiara/ultima.json; do
        [ -f "$R/$f" ] || falha "a remoção (sem purge) apagou /$f"
    done

    # Purge: the settings, the history and the reports go, and dpkg forgets it.
    d -P replicador-lumiara
    [ -z "$(estado)" ] || [ "$(estado)" = un ] || falha "depois do purge, dpkg diz '$(estado)'"
    for p in etc/replicador-lumiara var/lib/replicador-lumiara var/log/replicador-lumiara "$ESTADO"; do
        [ ! -e "$R/$p" ] || falha "o purge deixou /$p"
    done
    passo "raiz de teste: instalar (temporizador desligado, configuração só do root), atualizar (ligado fica ligado, configuração editada fica), remover (desligado, configuração fica), purge (tudo apagado)"
}
if [ "$(id -u)" -eq 0 ]; then
    ciclo
else
    passo "sem root: ciclo instalar/atualizar/remover/purge numa raiz de teste pulado"
fi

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

    # The confinement as systemd rates it: "OK" is below 4.5 (10 is none).
    if systemd-analyze --help 2>/dev/null | grep -q -- '--offline'; then
        systemd-analyze security --offline=yes "$SERVICO" >"$WORK/seguranca.txt" 2>&1 ||
            { cat "$WORK/seguranca.txt" >&2; falha "systemd-analyze security recusou o serviço"; }
        nota=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' "$WORK/seguranca.txt")
        [ -n "$nota" ] || { cat "$WORK/seguranca.txt" >&2; falha "systemd-analyze security não deu a nota do serviço"; }
        awk -v n="$nota" 'BEGIN { exit !(n < 4.5) }' || {
            grep '✗' "$WORK/seguranca.txt" >&2
            falha "systemd-analyze security dá $nota ao serviço; o combinado é abaixo de 4.5"
        }
        passo "systemd-analyze security: $nota"
    else
        passo "systemd-analyze sem --offline (systemd anterior ao 252): nota de segurança não verificada"
    fi
else
    passo "systemd-analyze não instalado (bash scripts/deps.sh --testes): unidades não verificadas"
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

# The machine's settings as the package installs them, the history pointed at
# a scratch path: --historico reads it, not there yet and then empty, and ends
# well; a command that needs the servers stops with the settings' error.
MAQUINA=$WORK/configuracao-da-maquina
mkdir "$MAQUINA"
sed "s|^historico=.*|historico=$MAQUINA/historico.jsonl|" "$RAIZ/$CNF" >"$MAQUINA/replicador.cnf"
chmod 600 "$MAQUINA/replicador.cnf"
for caso in ausente vazio; do
    [ "$caso" = vazio ] && : >"$MAQUINA/historico.jsonl"
    status=0
    "$PROGRAMA" --config "$MAQUINA/replicador.cnf" --historico >"$MAQUINA/saida.txt" 2>&1 </dev/null || status=$?
    [ "$status" -eq 0 ] ||
        { cat "$MAQUINA/saida.txt" >&2; falha "--historico com /$CNF como instalado e o histórico $caso terminou com $status"; }
done
[ ! -s "$MAQUINA/historico.jsonl" ] || falha "--historico escreveu no histórico"
status=0
"$PROGRAMA" --config "$MAQUINA/replicador.cnf" --atualizar --sim >"$MAQUINA/saida.txt" 2>&1 </dev/null || status=$?
# (The terminal's text breaks long lines: read it as one.)
[ "$status" -ne 0 ] && tr -s ' \n' ' ' <"$MAQUINA/saida.txt" | grep -qF "$MAQUINA/replicador.cnf não tem o grupo [central]" ||
    { cat "$MAQUINA/saida.txt" >&2; falha "--atualizar com /$CNF sem servidores terminou com $status sem dizer que falta [central]"; }
passo "/$CNF como instalado: --historico lê o histórico nomeado; sem os servidores, a atualização para no grupo [central]"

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

# --- the service's command under the service's confinement --------------------
# The unit's ExecStart, with the local servers' settings and the folders of a
# scratch root in place of /etc, /var/lib and /var/log, run under the unit's
# system-call filter, socket families, MemoryDenyWriteExecute, empty
# capability set and UMask (packaging/confinar.c), as systemd would run it.
# Then --historico with the same settings, from a shell with another data
# folder, must show that run: the history's place comes from the settings.
confinado() {
    local V=$WORK/var chamadas=$WORK/chamadas
    if ! command -v cc >/dev/null || [ ! -r /usr/include/seccomp.h ] || ! command -v systemd-analyze >/dev/null; then
        passo "sem cc, libseccomp-dev ou systemd-analyze (bash scripts/deps.sh --testes): execução confinada pulada"
        return 0
    fi
    cc -O2 -o "$WORK/confinar" "$ROOT/packaging/confinar.c" -lseccomp || falha "packaging/confinar.c não compilou"

    # The allowed calls as systemd builds them from the SystemCallFilter=
    # lines: a list allows, a list after ~ takes away.
    expandir() {
        local n
        for n in "$@"; do
            case $n in
                @*) systemd-analyze syscall-filter "$n" | tail -n +2 | sed 's/^[[:space:]]*//' |
                        while read -r m; do case $m in '#'* | '') ;; *) expandir "$m" ;; esac; done ;;
                *) echo "$n" ;;
            esac
        done
    }
    : >"$chamadas"
    local valor
    while IFS= read -r valor; do
        valor=${valor#SystemCallFilter=}
        if [ "${valor#\~}" != "$valor" ]; then
            # shellcheck disable=SC2086
            expandir ${valor#\~} | sort -u >"$WORK/tirar"
            sort -u "$chamadas" | comm -23 - "$WORK/tirar" >"$chamadas.novo"
        else
            # shellcheck disable=SC2086
            { cat "$chamadas"; expandir $valor; } | sort -u >"$chamadas.novo"
        fi
        mv "$chamadas.novo" "$chamadas"
    done < <(grep '^SystemCallFilter=' "$SERVICO")
    [ -s "$chamadas" ] || falha "o serviço não tem SystemCallFilter="
    local opcoes=(--chamadas "$chamadas")
    local familias
    familias=$(sed -n 's/^RestrictAddressFamilies=//p' "$SERVICO" | tr ' ' ',')
    [ -n "$familias" ] && opcoes+=(--familias "$familias")
    grep -q '^MemoryDenyWriteExecute=yes$' "$SERVICO" && opcoes+=(--mdwe)
    grep -q '^CapabilityBoundingSet=$' "$SERVICO" && opcoes+=(--sem-capacidades)
    local mascara
    mascara=$(sed -n 's/^UMask=//p' "$SERVICO")
    [ -n "$mascara" ] && opcoes+=(--umask "$mascara")

    # The machine's settings: the local servers, and the history where the
    # settings example puts it, under the scratch root.
    mkdir -p "$V/etc" "$V/lib/replicador-lumiara" "$V/log/replicador-lumiara"
    local cnf=$V/etc/replicador.cnf historico=$V/lib/replicador-lumiara/historico.jsonl
    { cat "$REPLICADOR_CONFIG"; printf '\n[replicador]\nhistorico=%s\n' "$historico"; } >"$cnf"
    chmod 600 "$cnf"
    local comando
    comando=$(sed -n 's/^ExecStart=//p' "$SERVICO")
    comando=${comando//\/etc\/replicador-lumiara\/replicador.cnf/$cnf}
    comando=${comando//\/var\/log\//$V\/log\/}
    comando=${comando/#replicador-lumiara /$PROGRAMA }
    # ProtectProc=invisible and ProcSubset=pid: a /proc of its own, where a
    # mount namespace can be had (unshare).
    local proc=()
    if grep -q '^ProcSubset=pid$' "$SERVICO" && unshare -m --propagation private true 2>/dev/null; then
        proc=(unshare -m --propagation private sh -c 'mount -t proc -o subset=pid,hidepid=invisible proc /proc && exec "$@"' proc)
    fi
    local status=0
    # shellcheck disable=SC2086
    env -u REPLICADOR_CONFIG "${proc[@]}" "$WORK/confinar" "${opcoes[@]}" -- $comando \
        >"$WORK/confinado.txt" 2>"$WORK/confinado-erros.txt" </dev/null || status=$?
    if [ "$status" -ne 0 ]; then
        cat "$WORK/confinado.txt" "$WORK/confinado-erros.txt" >&2
        falha "o comando do serviço, confinado como o serviço (${opcoes[*]}), terminou com $status"
    fi
    local relatorio=$V/log/replicador-lumiara/ultima.json
    [ -s "$relatorio" ] || falha "o serviço confinado não deixou o relatório em /var/log/replicador-lumiara/ultima.json"
    [ "$(stat -c %a "$relatorio")" = 600 ] || falha "o relatório confinado tem modo $(stat -c %a "$relatorio"), não 600 (UMask)"
    [ -s "$historico" ] || falha "o serviço confinado não gravou o histórico nomeado em [replicador]"

    # From another shell, with another data folder: the same history.
    XDG_DATA_HOME=$WORK/outra-pasta "$PROGRAMA" --config "$cnf" --historico 1 >"$WORK/historico.txt" 2>&1 </dev/null ||
        { cat "$WORK/historico.txt" >&2; falha "--historico com as configurações da máquina terminou com erro"; }
    [ ! -e "$WORK/outra-pasta/replicador-lumiara" ] || falha "--historico procurou o histórico na pasta de dados do usuário"
    grep -q "$(date +%Y-%m-%d)" "$WORK/historico.txt" ||
        { cat "$WORK/historico.txt" >&2; falha "--historico não mostra a execução de hoje do serviço"; }
    passo "comando do serviço confinado como ele (${opcoes[*]/$chamadas/LISTA}${proc:+ e /proc com subset=pid}): relatório e histórico nos lugares do serviço"
}
confinado
