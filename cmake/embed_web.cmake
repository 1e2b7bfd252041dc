# Writes OUT, a C++ source holding the files the web endpoint serves: every
# file under WEB_DIR, named by its path below it ("gui/main.js"), and the
# libraries of the page taken from node_modules, listed in VENDOR as
# NAME=PATH pairs separated by "," (served as "vendor/NAME").
include(${CMAKE_CURRENT_LIST_DIR}/embed_files.cmake)
file(GLOB_RECURSE paths LIST_DIRECTORIES false RELATIVE ${WEB_DIR} ${WEB_DIR}/*)
# An editor's hidden, swap and backup files are no part of the page.
list(FILTER paths EXCLUDE REGEX "(^|/)\\.|~$|\\.swp$")
list(SORT paths)
set(names "")
set(files "")
foreach(p ${paths})
  list(APPEND names ${p})
  list(APPEND files ${WEB_DIR}/${p})
endforeach()
string(REPLACE "," ";" vendor "${VENDOR}")
foreach(pair ${vendor})
  string(REGEX MATCH "^([^=]+)=(.+)$" ok "${pair}")
  if(NOT ok)
    message(FATAL_ERROR "embed_web: a vendor entry is not NAME=PATH: ${pair}")
  endif()
  if(NOT EXISTS ${CMAKE_MATCH_2})
    message(FATAL_ERROR "embed_web: ${CMAKE_MATCH_2} is missing; run scripts/npm-ci")
  endif()
  list(APPEND names vendor/${CMAKE_MATCH_1})
  list(APPEND files ${CMAKE_MATCH_2})
endforeach()
embed_files(${OUT} embedded_web_files "${names}" "${files}")
