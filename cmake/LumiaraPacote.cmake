# What `cmake --install` puts where, and the packages CPack makes of it:
# a .deb on Debian, an NSIS installer on Windows.

set(LUMIARA_PACOTE ${PROJECT_SOURCE_DIR}/packaging)
set(LUMIARA_DOC ${CMAKE_INSTALL_DOCDIR})
if(NOT WIN32)
  # share/doc/replicador-lumiara, the name the package goes by.
  set(LUMIARA_DOC ${CMAKE_INSTALL_DATAROOTDIR}/doc/replicador-lumiara)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LEIAME.md ${PROJECT_SOURCE_DIR}/config/replicador.cnf.example
        DESTINATION ${LUMIARA_DOC})

if(LUMIARA_JANELA AND UNIX AND NOT APPLE)
  # The desktop entry, the icon in every size of the hicolor theme, the
  # manual page, and the nightly run as a systemd service with its timer
  # (installed, not enabled).
  install(FILES ${LUMIARA_PACOTE}/linux/replicador-lumiara.desktop
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
  install(FILES ${LUMIARA_PACOTE}/icones/replicador-lumiara.svg
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps)
  foreach(t 16 24 32 48 64 128 256)
    install(FILES ${LUMIARA_PACOTE}/icones/replicador-lumiara-${t}.png
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/${t}x${t}/apps
            RENAME replicador-lumiara.png)
  endforeach()
  # The manual page and the Debian changelog compressed as Debian policy
  # asks (gzip -9n: no name nor time stamp inside, so the same sources give
  # the same bytes), and the copyright file in the machine-readable format.
  set(lumiara_gz ${PROJECT_BINARY_DIR}/pacote)
  add_custom_command(OUTPUT ${lumiara_gz}/replicador-lumiara.1.gz ${lumiara_gz}/changelog.Debian.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${lumiara_gz}
    COMMAND sh -c "gzip -9n -c \"$1\" >\"$2\"" gz ${LUMIARA_PACOTE}/linux/replicador-lumiara.1
            ${lumiara_gz}/replicador-lumiara.1.gz
    COMMAND sh -c "gzip -9n -c \"$1\" >\"$2\"" gz ${LUMIARA_PACOTE}/debian/changelog
            ${lumiara_gz}/changelog.Debian.gz
    DEPENDS ${LUMIARA_PACOTE}/linux/replicador-lumiara.1 ${LUMIARA_PACOTE}/debian/changelog
    VERBATIM)
  add_custom_target(lumiara_pacote_gz ALL
    DEPENDS ${lumiara_gz}/replicador-lumiara.1.gz ${lumiara_gz}/changelog.Debian.gz)
  install(FILES ${lumiara_gz}/replicador-lumiara.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${lumiara_gz}/changelog.Debian.gz ${LUMIARA_PACOTE}/debian/copyright
          DESTINATION ${LUMIARA_DOC})
  # What lintian says of the package and does not apply to it, each with why.
  install(FILES ${LUMIARA_PACOTE}/debian/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME replicador-lumiara)
  # lib/systemd/system under the prefix: /usr/lib/... for the package,
  # /usr/local/lib/... for a plain install; systemd reads both.
  install(FILES ${LUMIARA_PACOTE}/linux/replicador-lumiara.service
                ${LUMIARA_PACOTE}/linux/replicador-lumiara.timer
          DESTINATION lib/systemd/system)
  # The machine's settings, to be filled in by the admin: the history's place
  # already named, the servers left out. /etc for the package (prefix /usr,
  # as GNUInstallDirs maps it), PREFIX/etc for a plain install. Root's only,
  # since the servers' passwords go in it; the folder 0755. An existing file
  # is the admin's and is never overwritten (the package has dpkg keep it:
  # a conffile, below). file(INSTALL) puts DESTDIR in front by itself.
  set(lumiara_configuracao [[
    if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
      set(lumiara_etc /etc/replicador-lumiara)
    else()
      set(lumiara_etc "${CMAKE_INSTALL_PREFIX}/etc/replicador-lumiara")
    endif()
    if(EXISTS "$ENV{DESTDIR}${lumiara_etc}/replicador.cnf")
      message(STATUS "Mantido (já existe): $ENV{DESTDIR}${lumiara_etc}/replicador.cnf")
    else()
      file(INSTALL DESTINATION "${lumiara_etc}" TYPE FILE
           DIR_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE
           PERMISSIONS OWNER_READ OWNER_WRITE
           FILES "@LUMIARA_PACOTE@/linux/replicador.cnf")
    endif()
  ]])
  string(CONFIGURE "${lumiara_configuracao}" lumiara_configuracao @ONLY)
  install(CODE "${lumiara_configuracao}")
endif()

if(WIN32 AND TARGET replicador-lumiara)
  # MariaDB Connector/C beside the program, with its plugin folder (the
  # authentication methods other than the native one). The connector's own
  # installer keeps the DLL and plugin/ beside libmariadb.lib; MSYS2 keeps
  # the DLL in bin/. The settings name the installed folder:
  #   plugin-dir=C:\Program Files\Replicador Lumiara\plugin
  if(MARIADB_LIBRARY)
    get_filename_component(lumiara_conector_lib ${MARIADB_LIBRARY} DIRECTORY)
  else()
    set(lumiara_conector_lib ${MARIADB_LIBDIR})  # found by pkg-config (MSYS2)
  endif()
  find_file(MARIADB_DLL libmariadb.dll
            HINTS ${lumiara_conector_lib} ${lumiara_conector_lib}/../bin ${MARIADB_ROOT}/lib ${MARIADB_ROOT}/bin
            NO_DEFAULT_PATH)
  find_path(MARIADB_PLUGIN_DIR NAMES caching_sha2_password.dll client_ed25519.dll
            HINTS ${lumiara_conector_lib}/plugin ${lumiara_conector_lib}/mariadb/plugin ${MARIADB_ROOT}/lib/plugin
            NO_DEFAULT_PATH)
  if(NOT MARIADB_DLL OR NOT MARIADB_PLUGIN_DIR)
    message(FATAL_ERROR "libmariadb.dll ou a pasta de plugins do MariaDB Connector/C não encontrada: "
                        "indique MARIADB_DLL e MARIADB_PLUGIN_DIR.")
  endif()
  install(FILES ${MARIADB_DLL} DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(DIRECTORY ${MARIADB_PLUGIN_DIR}/ DESTINATION plugin)
endif()

# --- CPack ------------------------------------------------------------------
set(CPACK_PACKAGE_NAME replicador-lumiara)
set(CPACK_PACKAGE_VENDOR "Lumiara")
set(CPACK_PACKAGE_CONTACT "TI Lumiara <ti@lumiara.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Replica o cadastro da Central para as filiais")
set(CPACK_PACKAGE_DESCRIPTION
    "Copia produtos, seções, grades e tabelas de preço do servidor MariaDB/MySQL da Central para os servidores das filiais, pela janela ou sem ela (agendamentos).")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Replicador Lumiara")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)

# Debian: the libraries the program links (Qt 6, Connector/C, the C++
# runtime) come from dpkg-shlibdeps; what it loads at run time is named here:
# Qt's translations for the "Sim"/"Não" of
# the question boxes.
# The control file's description: the summary line, then lines short enough
# for a terminal (CPack indents them and turns an empty one into " .").
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [[
Copia produtos, seções, grades e tabelas de preço do servidor MariaDB/MySQL
da Central para os servidores das filiais JUAZEIRO, CRATO, SÃO PEDRO e CD,
pela janela (botão Atualizar) ou sem ela, para agendamentos.

A atualização noturna vem como serviço e temporizador do systemd,
instalados desligados (systemctl enable --now replicador-lumiara.timer).
As configurações ficam em /etc/replicador-lumiara/replicador.cnf, que o
pacote instala só para o root e sem os servidores: o administrador põe os
cinco servidores e as senhas (sudoedit), e as alterações ficam nas
atualizações. O exemplo comentado está em /usr/share/doc/replicador-lumiara.]])
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Version and revision come from the Debian changelog's newest entry, whose
# upstream part must be the project's version.
file(STRINGS ${LUMIARA_PACOTE}/debian/changelog lumiara_changelog LIMIT_COUNT 1)
if(NOT lumiara_changelog MATCHES "^replicador-lumiara \\(([^-)]+)-([^)]+)\\)")
  message(FATAL_ERROR "packaging/debian/changelog: a primeira linha não é 'replicador-lumiara (VERSÃO-REVISÃO) ...'")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/debian/changelog começa na versão ${CMAKE_MATCH_1}; o projeto é ${PROJECT_VERSION}")
endif()
set(CPACK_DEBIAN_PACKAGE_RELEASE ${CMAKE_MATCH_2})
# Maintainer scripts written as debhelper writes them for a systemd timer
# (installed disabled; remove switches it off, purge removes the site's
# folders); the permissions of control files as policy wants them.
# The machine's settings are a conffile: an upgrade keeps the admin's edits
# (and asks before replacing an edited file), purge removes it.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${LUMIARA_PACOTE}/debian/postinst ${LUMIARA_PACOTE}/debian/prerm ${LUMIARA_PACOTE}/debian/postrm
    ${LUMIARA_PACOTE}/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

# Windows: NSIS, with a Start menu shortcut.
set(CPACK_NSIS_DISPLAY_NAME "Replicador Lumiara")
set(CPACK_NSIS_PACKAGE_NAME "Replicador Lumiara")
set(CPACK_NSIS_MUI_ICON ${LUMIARA_PACOTE}/icones/replicador-lumiara.ico)
set(CPACK_NSIS_INSTALLED_ICON_NAME bin/replicador-lumiara.exe)
set(CPACK_PACKAGE_EXECUTABLES replicador-lumiara "Replicador Lumiara")

if(WIN32)
  set(CPACK_GENERATOR NSIS ZIP)
else()
  set(CPACK_GENERATOR DEB TGZ)
endif()
include(CPack)
