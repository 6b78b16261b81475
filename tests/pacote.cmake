# What is shipped, checked from the built program.

if(LUMIARA_JANELA)
  # The manual page keeps up with --help: an option added to the program and
  # not to the manual fails here.
  add_test(NAME manual_acompanha_ajuda
           COMMAND ${CMAKE_COMMAND} -DPROGRAMA=$<TARGET_FILE:replicador-lumiara>
                   -DMANUAL=${PROJECT_SOURCE_DIR}/packaging/linux/replicador-lumiara.1
                   -P ${PROJECT_SOURCE_DIR}/cmake/VerificarManual.cmake)
endif()

if(LUMIARA_JANELA AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # The .deb built and held to lintian; its Debian files, its confined
  # service (systemd-analyze) and its maintainer scripts (an install, upgrade,
  # remove and purge by dpkg in a scratch root); unpacked into a scratch root
  # and its program run against the local servers, also under the service's
  # system-call filter.
  add_test(NAME pacote_deb COMMAND bash ${PROJECT_SOURCE_DIR}/packaging/verificar-pacote.sh ${PROJECT_BINARY_DIR})
  set_tests_properties(pacote_deb PROPERTIES RESOURCE_LOCK sandbox TIMEOUT 900
                       ENVIRONMENT "CPACK=${CMAKE_CPACK_COMMAND};XDG_DATA_HOME=${CMAKE_CURRENT_BINARY_DIR}/dados-dos-testes")
endif()

if(NOT WIN32 AND NOT CMAKE_CROSSCOMPILING AND TARGET replicador-lumiara)
  # The Windows program: built by scripts/windows.sh (with Connector/C and
  # Qt Core from Debian's sources, kept in build/windows/terceiros after the
  # first time), then its zip unpacked and run under Wine against the local
  # servers, beside this build's program. On with LUMIARA_TESTE_WINDOWS
  # (scripts/test.sh turns it on); without it, the run under Wine is still
  # registered when an earlier build left the zip.
  set(lumiara_windows ${PROJECT_BINARY_DIR}/windows)
  set(lumiara_zip ${lumiara_windows}/zip/replicador-lumiara-${PROJECT_VERSION}-windows-x64.zip)
  if(LUMIARA_TESTE_WINDOWS)
    add_test(NAME windows_programa COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/windows.sh ${lumiara_windows})
    set_tests_properties(windows_programa PROPERTIES TIMEOUT 3600 FIXTURES_SETUP programa_windows
                         RESOURCE_LOCK terceiros)
  endif()
  if(LUMIARA_TESTE_WINDOWS OR EXISTS ${lumiara_zip})
    add_test(NAME windows_wine
             COMMAND bash ${PROJECT_SOURCE_DIR}/tests/windows_wine.sh ${lumiara_zip}
                     $<TARGET_FILE:replicador-lumiara> ${lumiara_windows}/wine)
    set_tests_properties(windows_wine PROPERTIES RESOURCE_LOCK sandbox TIMEOUT 1200)
    if(LUMIARA_TESTE_WINDOWS)
      set_tests_properties(windows_wine PROPERTIES FIXTURES_REQUIRED programa_windows)
    endif()
  endif()
  # The Windows program with its window, under Wine on a display of its own
  # (Xvfb), driven with the keyboard and the mouse: Atualizar, Sim, and the
  # branches as the Linux program leaves them. Its Qt Gui and Qt Widgets take
  # long to build and only scripts/windows.sh --janela builds them: without
  # them (in windows/terceiros, or $LUMIARA_TERCEIROS) it is skipped.
  add_test(NAME windows_janela
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/windows_janela.sh $<TARGET_FILE:replicador-lumiara>
                   ${lumiara_windows} ${lumiara_windows}/janela)
  set_tests_properties(windows_janela PROPERTIES RESOURCE_LOCK "sandbox;terceiros" TIMEOUT 1800
                       SKIP_RETURN_CODE 77)
endif()

if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT CMAKE_CROSSCOMPILING)
  # The scripts a store's IT runs first. deps.sh installing what is missing
  # (apt-get and the service managers replaced by recorders) never acts on
  # the machine's own MariaDB service; sandbox.sh stops and starts one server
  # and leaves the others, and every server's data, as they were.
  add_test(NAME roteiro_deps_servico COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/scripts/deps_servico.sh)
  add_test(NAME roteiro_sandbox_um_servidor COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/scripts/sandbox_um_servidor.sh)
  set_tests_properties(roteiro_sandbox_um_servidor PROPERTIES RESOURCE_LOCK sandbox TIMEOUT 300)
  # The manual page read by man --warnings: no troff warning, no words glued.
  add_test(NAME manual_em_palavras COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/scripts/manual_em_palavras.sh
                                           ${PROJECT_SOURCE_DIR}/packaging/linux/replicador-lumiara.1)
  set_tests_properties(manual_em_palavras PROPERTIES SKIP_RETURN_CODE 77)
endif()
