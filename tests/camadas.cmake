# The layers, checked by the compiler: a source of a lower layer that includes
# a header of a higher one must not build. Each probe is a one-line source
# compiled with exactly the include path of the lower layer's library; the
# test passes when the compiler stops at that include for want of the file.

set(lumiara_camadas db rede replication conferencia relatorio travas fases maintenance app)
set(lumiara_camada_db lumiara_db db/value.h)
set(lumiara_camada_rede lumiara_rede rede/lojas.h)
set(lumiara_camada_replication lumiara_replication replication/tela.h)
set(lumiara_camada_conferencia lumiara_conferencia replication/conferencia/comparacao.h)
set(lumiara_camada_relatorio lumiara_relatorio replication/relatorio/relatorio.h)
set(lumiara_camada_travas lumiara_travas replication/travas/trava.h)
set(lumiara_camada_fases lumiara_fases replication/fases/atualizacao.h)
set(lumiara_camada_maintenance lumiara_maintenance maintenance/manutencao.h)
set(lumiara_camada_app lumiara_headless app/terminal.h)

function(lumiara_sonda_de_inclusao nome alvo cabecalho)
  set(fonte ${CMAKE_CURRENT_BINARY_DIR}/camadas/${nome}.cpp)
  file(CONFIGURE OUTPUT ${fonte} CONTENT "#include ${cabecalho}\n")
  add_library(sonda_${nome} OBJECT EXCLUDE_FROM_ALL ${fonte})
  target_link_libraries(sonda_${nome} PRIVATE ${alvo})
  add_test(NAME camadas_${nome}
           COMMAND ${CMAKE_COMMAND} --build ${PROJECT_BINARY_DIR} --config $<CONFIG> --target sonda_${nome})
  # The compiler's own words for a missing include (GCC, Clang, MSVC).
  string(REGEX REPLACE "[<>\"]" "" arquivo "${cabecalho}")
  string(REPLACE "." "\\." arquivo "${arquivo}")
  set_tests_properties(camadas_${nome} PROPERTIES PASS_REGULAR_EXPRESSION
    "${arquivo}: No such file;'${arquivo}' file not found;Cannot open include file: '${arquivo}'")
endfunction()

list(LENGTH lumiara_camadas n)
math(EXPR ultima "${n} - 1")
foreach(i RANGE ${ultima})
  list(GET lumiara_camadas ${i} baixa)
  list(GET lumiara_camada_${baixa} 0 alvo)
  math(EXPR primeira_acima "${i} + 1")
  if(primeira_acima LESS n)
    foreach(j RANGE ${primeira_acima} ${ultima})
      list(GET lumiara_camadas ${j} alta)
      list(GET lumiara_camada_${alta} 1 cabecalho)
      lumiara_sonda_de_inclusao(${baixa}_nao_inclui_${alta} ${alvo} "\"${cabecalho}\"")
    endforeach()
  endif()
endforeach()

# The core has no Qt on its include path, whatever the program is built with.
lumiara_sonda_de_inclusao(nucleo_sem_qt lumiara_maintenance "<QtWidgets/QWidget>")
lumiara_sonda_de_inclusao(nucleo_sem_qt_core lumiara_maintenance "<QtCore/QString>")
