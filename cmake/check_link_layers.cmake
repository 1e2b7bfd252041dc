# The tiers at link level: no object of a lower folder references a symbol
# that only a higher one defines (through the module API or otherwise).
#
#   cmake -DOBJECTS=<a target's object folder> -DSIDE=server|module -DNM=<nm> -P cmake/check_link_layers.cmake
#
# The ranks are those of check_layers.cmake; OBJECTS holds server/<folder>/*.o
# (the host library) or module/<folder>/*.o (the module).  Each side is checked
# on its own: what the module takes from the host is the module API.

include(${CMAKE_CURRENT_LIST_DIR}/layer_ranks.cmake)

if(NOT SIDE STREQUAL "server" AND NOT SIDE STREQUAL "module")
  message(FATAL_ERROR "SIDE must be server or module")
endif()
file(GLOB_RECURSE objects RELATIVE ${OBJECTS} ${OBJECTS}/${SIDE}/*.o)
if(NOT objects)
  message(FATAL_ERROR "no objects under ${OBJECTS}/${SIDE}")
endif()

# The lowest rank that defines each symbol, and what each object needs.
set(ranked "")
foreach(object ${objects})
  string(REGEX REPLACE "\\.cpp\\.o$" ".cpp" source "${object}")
  folder_of("${source}" folder)
  rank_of(${SIDE}_ranks ${folder} rank)
  if(rank STREQUAL "")
    message(FATAL_ERROR "${source}: folder ${folder} has no tier")
  endif()
  execute_process(COMMAND ${NM} -P --defined-only ${OBJECTS}/${object} OUTPUT_VARIABLE defined RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${object}")
  endif()
  string(REGEX MATCHALL "(^|\n)[^ \n]+ [TDBRVWu]" names "${defined}")
  foreach(entry ${names})
    string(REGEX REPLACE "^\n?([^ ]+) .*" "\\1" name "${entry}")
    if(NOT DEFINED "def_${name}" OR rank LESS "${def_${name}}")
      set("def_${name}" ${rank})
      set("where_${name}" ${source})
    endif()
  endforeach()
  execute_process(COMMAND ${NM} -P --undefined-only ${OBJECTS}/${object} OUTPUT_VARIABLE needed)
  string(REGEX MATCHALL "(^|\n)[^ \n]+ [Uw]" wanted "${needed}")
  set("needs_${source}" "")
  foreach(entry ${wanted})
    string(REGEX REPLACE "^\n?([^ ]+) .*" "\\1" name "${entry}")
    list(APPEND "needs_${source}" "${name}")
  endforeach()
  list(APPEND ranked "${source}|${rank}")
endforeach()

set(faults "")
foreach(item ${ranked})
  string(REPLACE "|" ";" parts "${item}")
  list(GET parts 0 source)
  list(GET parts 1 rank)
  foreach(name ${needs_${source}})
    if(DEFINED "def_${name}" AND "${def_${name}}" GREATER rank)
      list(APPEND faults "${source} (tier ${rank}) uses ${name}, defined in ${where_${name}} (tier ${def_${name}})")
    endif()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n" text)
  message(FATAL_ERROR "References against the tiers:\n${text}")
endif()
list(LENGTH objects count)
message(STATUS "${count} objects, every reference goes down")
