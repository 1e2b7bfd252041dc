# The ranks of the tree's folders, for check_layers.cmake (includes) and
# check_link_layers.cmake (symbols); the tier map is in check_layers.cmake.
set(module_ranks module_api 0 core 1 user 2 sysop 2 agent 3 commands 4)
set(server_ranks module_api 0 server/common 1 server/text 2 server/records 2 server/messages 3 server/accounts 3
    server/engine 4 server/session 5 server/graphical 5 server/terminal 6 server/transports 7 server/tools 8
    server/testhost 9 server 10)

function(rank_of ranks folder out)
  list(FIND ${ranks} ${folder} at)
  if(at EQUAL -1)
    set(${out} "" PARENT_SCOPE)
  else()
    math(EXPR next "${at} + 1")
    list(GET ${ranks} ${next} r)
    set(${out} ${r} PARENT_SCOPE)
  endif()
endfunction()

# "server/engine/scheduler.cpp" -> "server/engine", "server/main.cpp" -> "server",
# "module/core/input.cpp" and the include "core/input.h" -> "core".
function(folder_of path out)
  if(path MATCHES "^module/([^/]+)/")
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  elseif(path MATCHES "^server/([^/]+)/")
    set(${out} "server/${CMAKE_MATCH_1}" PARENT_SCOPE)
  elseif(path MATCHES "^([^/]+)/")
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()
