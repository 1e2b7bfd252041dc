# The tiers of the tree, and the check that no file includes upward.
#
#   cmake -DROOT=<source dir> -P cmake/check_layers.cmake
#
# A file may include its own folder and the folders of lower rank of its own
# side.  Folders of equal rank are peers and include nothing of each other.
#
# The module (libkarven.so, module/) sees module_api/ and its own folders
# only; its files include each other by the folder under module/ ("core/...").
#   module_api/                 0  the module API: declarations and records
#   core/                       1  start-up, sessions, lifecycle, the input
#                                  routine and its continuation table, the
#                                  command table's storage and item_help,
#                                  named accounts
#   user/  sysop/               2  the command families
#   agent/                      3  the client agent and its cs_ handlers
#   commands/                   4  the table that names every handler, the
#                                  dispatcher, and init__karven, which hands
#                                  the core's start-up the command layer
#
# The host (server/) sees module_api/ and server/ only:
#   server/common/              1  data folder, clock, settings, language
#                                  codes, host text numbers, the main-loop post
#   server/text/ server/records/  2
#   server/messages/ server/accounts/  3
#   server/engine/              4  channels, output, events, the module loader
#   server/session/ server/graphical/  5  logon and the top-level menu; the
#                                  client/server layer of graphical clients
#   server/terminal/            6  what a terminal caller meets, without a
#                                  socket: decoder, line editor, typed input
#   server/transports/          7  telnet, SSH, the web endpoint, the
#                                  listeners and the Asio loop
#   server/tools/               8
#   server/testhost/            9  the in-process test host
#   server/ (main.cpp)         10
#
# Calls that go up are made through what the upper side hands down at
# start-up: the command layer and the families' continuations for the core,
# the engine's credit notice for the accounts, the session dialogues for the
# engine (engine_start).  tests/, bench/ and fuzz/ may include anything.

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

file(GLOB_RECURSE sources RELATIVE ${ROOT}
  ${ROOT}/module_api/*.h ${ROOT}/module/*.[ch]* ${ROOT}/server/*.[ch]*)

set(faults "")
foreach(file ${sources})
  folder_of(${file} from)
  if(from MATCHES "^server" OR from STREQUAL "module_api")
    set(ranks server_ranks)
  else()
    set(ranks module_ranks)
  endif()
  rank_of(${ranks} ${from} from_rank)
  if(from_rank STREQUAL "")
    list(APPEND faults "${file}: folder ${from} has no tier in cmake/check_layers.cmake")
    continue()
  endif()
  file(STRINGS ${ROOT}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" target "${line}")
    folder_of(${target} to)
    if(to STREQUAL "" OR to STREQUAL from)
      continue()
    endif()
    rank_of(${ranks} ${to} to_rank)
    if(to_rank STREQUAL "")
      list(APPEND faults "${file}: includes ${target}, which ${from}/ may not see")
    elseif(NOT to_rank LESS from_rank)
      list(APPEND faults "${file}: includes ${target}, but ${to}/ (tier ${to_rank}) does not stand below ${from}/ (tier ${from_rank})")
    endif()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n" text)
  message(FATAL_ERROR "Includes against the tiers:\n${text}")
endif()
list(LENGTH sources count)
message(STATUS "${count} files, every include goes down")
