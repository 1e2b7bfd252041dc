# The tiers of the tree, and the check that no file includes upward.
#
#   cmake -DROOT=<source dir> -P cmake/check_layers.cmake
#
# An include path is read as the compiler would resolve it: "core/../x.h" is
# "x.h", and a path that climbs out of the include roots is a fault.
# cmake/check_link_layers.cmake checks the same tiers on the objects' symbols.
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
#                                  codes, host text numbers, the main-loop post,
#                                  the current-user globals and usroff/uacoff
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
# the engine's credit notice and password event for the accounts, the
# session dialogues and the graphical clients' layer for the engine
# (engine_start).  tests/, bench/ and fuzz/ may include anything.

include(${CMAKE_CURRENT_LIST_DIR}/layer_ranks.cmake)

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
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" written "${line}")
    cmake_path(SET target NORMALIZE "${written}")
    if(target MATCHES "^\\.\\./" OR target STREQUAL ".." OR IS_ABSOLUTE "${target}")
      list(APPEND faults "${file}: includes ${written}, which leaves the include roots")
      continue()
    endif()
    folder_of(${target} to)
    if(to STREQUAL "" AND NOT target STREQUAL written)
      list(APPEND faults "${file}: includes ${written}, which names no folder of the tree")
      continue()
    endif()
    if(to STREQUAL "" OR to STREQUAL from)
      continue()
    endif()
    rank_of(${ranks} ${to} to_rank)
    if(to_rank STREQUAL "")
      list(APPEND faults "${file}: includes ${written}, which ${from}/ may not see")
    elseif(NOT to_rank LESS from_rank)
      list(APPEND faults "${file}: includes ${written}, but ${to}/ (tier ${to_rank}) does not stand below ${from}/ (tier ${from_rank})")
    endif()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n" text)
  message(FATAL_ERROR "Includes against the tiers:\n${text}")
endif()
list(LENGTH sources count)
message(STATUS "${count} files, every include goes down")
