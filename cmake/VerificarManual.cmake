# Every option that the program's --help lists must appear in its manual page.
#   cmake -DPROGRAMA=path/to/replicador-lumiara -DMANUAL=packaging/linux/replicador-lumiara.1 -P VerificarManual.cmake
foreach(v PROGRAMA MANUAL)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "falta -D${v}=...")
  endif()
endforeach()

execute_process(COMMAND ${PROGRAMA} --help
                OUTPUT_VARIABLE ajuda ERROR_VARIABLE erros RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAMA} --help terminou com ${status}:\n${erros}")
endif()

# The option column of the help: lines that begin, after blanks, with a dash.
string(REGEX MATCHALL "\n +-[^\n]*" linhas "\n${ajuda}")
set(opcoes)
foreach(linha IN LISTS linhas)
  # "  -h, --help      Mostra..." -> -h and --help; the description is not read.
  string(REGEX MATCH "^\n +((-[A-Za-z?], )?--?[A-Za-z0-9][A-Za-z0-9-]*)" coluna "${linha}")
  string(REGEX MATCHALL "--?[A-Za-z0-9?][A-Za-z0-9-]*" nomes "${CMAKE_MATCH_1}")
  list(APPEND opcoes ${nomes})
endforeach()
list(REMOVE_DUPLICATES opcoes)
if(NOT opcoes)
  message(FATAL_ERROR "nenhuma opção encontrada na ajuda:\n${ajuda}")
endif()

file(READ ${MANUAL} manual)
# troff writes a dash as \- ; font changes (\fB ... \fR) may sit around a name.
string(REPLACE "\\-" "-" manual "${manual}")
string(REGEX REPLACE "\\\\f[BIRP]" "" manual "${manual}")
set(faltam)
foreach(o IN LISTS opcoes)
  string(REGEX REPLACE "([?])" "\\\\\\1" padrao "${o}")
  if(NOT manual MATCHES "(^|[^A-Za-z0-9-])${padrao}([^A-Za-z0-9-]|$)")
    list(APPEND faltam ${o})
  endif()
endforeach()
if(faltam)
  list(JOIN faltam ", " lista)
  message(FATAL_ERROR "A página de manual ${MANUAL} não documenta: ${lista}")
endif()
list(JOIN opcoes " " lista)
message(STATUS "manual em dia com --help: ${lista}")
