# What the host library lets out, and what a module takes in:
#   - libkarven_server.so exports the module API (every routine and every
#     variable the headers of module_api/ declare) and the routines karven-host
#     calls, nothing else: no module can link against a host internal;
#   - each module needs nothing of the host beyond the module API.
#
#   cmake -DNM=<nm> "-DAPI=<module_api/*.h>" -DLIBRARY=<libkarven_server.so> -DHOST=<karven-host>
#         "-DMODULES=<module.so>;..." -P cmake/check_exports.cmake

foreach(var NM API LIBRARY HOST MODULES)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

# ---- the names the API headers declare ----------------------------------------
# The headers are plain C in a few shapes: "extern T name;" or "extern T
# name[N];" for data, "T name(...);" for routines, structures, macros and
# static assertions.
set(text "")
foreach(header ${API})
  file(READ ${header} one)
  string(APPEND text "${one}\n")
endforeach()
string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" " " text "${text}")
string(REGEX REPLACE "//[^\n]*" "" text "${text}")
string(REGEX REPLACE "(^|\n)[ \t]*#[^\n]*" "\n" text "${text}")
string(REPLACE "extern \"C\" {" "" text "${text}")
string(REGEX REPLACE "{[^{}]*}" "" text "${text}")
string(REGEX REPLACE "(^|\n)[ \t]*}[ \t]*" "\n" text "${text}")
string(REGEX REPLACE "[ \t\n]+" " " text "${text}")
# A list of declarations: the header's own semicolons become list separators.
set(api "")
foreach(decl ${text})
  string(STRIP "${decl}" decl)
  if(decl MATCHES "^[A-Z][A-Z0-9_]*\\(")
    # A macro used as a statement (the layout checks of records.h).
  elseif(decl MATCHES "^extern .*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*) *(\\[[A-Za-z0-9_ +*]*\\])?$")
    list(APPEND api ${CMAKE_MATCH_1})
  elseif(decl MATCHES "^[^(]*[ *]([A-Za-z_][A-Za-z0-9_]*) *\\(")
    list(APPEND api ${CMAKE_MATCH_1})
  elseif(decl MATCHES "\\(")
    message(FATAL_ERROR "module API: cannot read the declaration \"${decl}\"")
  endif()
endforeach()
list(LENGTH api api_count)
if(api_count LESS 100)
  message(FATAL_ERROR "module API: only ${api_count} declarations read; the reader no longer fits the headers")
endif()

# ---- symbol tables --------------------------------------------------------------
# Names only, without the version a system library attaches ("memcpy@GLIBC_2.14"
# becomes "memcpy" in `versioned`, so that only the host's own are compared).
function(dynamic_symbols file mode out versioned_out)
  execute_process(COMMAND ${NM} -D -P ${mode} ${file} OUTPUT_VARIABLE table RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} -D failed on ${file}")
  endif()
  string(REGEX MATCHALL "(^|\n)[^ \n]+ [A-Za-z]" entries "${table}")
  set(plain "")
  set(versioned "")
  foreach(entry ${entries})
    string(REGEX REPLACE "^\n?([^ ]+) .*" "\\1" name "${entry}")
    if(name MATCHES "@")
      list(APPEND versioned ${name})
    else()
      list(APPEND plain ${name})
    endif()
  endforeach()
  set(${out} ${plain} PARENT_SCOPE)
  set(${versioned_out} ${versioned} PARENT_SCOPE)
endfunction()

dynamic_symbols(${LIBRARY} --defined-only exported exported_versioned)
dynamic_symbols(${HOST} --undefined-only host_needs host_needs_versioned)

set(faults "")
foreach(name ${exported_versioned})
  list(APPEND faults "libkarven_server.so exports the versioned ${name}")
endforeach()
# A constructor or destructor is emitted as two aliases (complete and base
# object, C1/C2, D1/D2); karven-host calls one of them.
list(TRANSFORM host_needs REPLACE "^(_ZN.*[CD])2E" "\\11E")
foreach(name ${exported})
  list(FIND api ${name} in_api)
  string(REGEX REPLACE "^(_ZN.*[CD])2E" "\\11E" as_called ${name})
  list(FIND host_needs ${as_called} for_host)
  # The linker's own markers of the image's ends.
  if(in_api EQUAL -1 AND for_host EQUAL -1 AND NOT name MATCHES "^(_edata|_end|__bss_start)$")
    list(APPEND faults "libkarven_server.so exports ${name}, neither module API nor used by karven-host")
  endif()
endforeach()
foreach(name ${api})
  list(FIND exported ${name} at)
  if(at EQUAL -1)
    list(APPEND faults "the module API declares ${name}, which libkarven_server.so does not export")
  endif()
endforeach()
foreach(module ${MODULES})
  get_filename_component(module_name ${module} NAME)
  dynamic_symbols(${module} --undefined-only needs needs_versioned)
  foreach(name ${needs})
    list(FIND api ${name} in_api)
    # Weak references the C runtime makes in every shared object.
    if(in_api EQUAL -1 AND NOT name MATCHES "^(__gmon_start__|_ITM_.*)$")
      list(APPEND faults "${module_name} needs ${name}, which is no module API")
    endif()
  endforeach()
endforeach()

if(faults)
  find_program(CXXFILT c++filt)
  set(report "")
  foreach(fault ${faults})
    if(CXXFILT AND fault MATCHES "(_Z[A-Za-z0-9_.]+)")
      execute_process(COMMAND ${CXXFILT} ${CMAKE_MATCH_1} OUTPUT_VARIABLE readable OUTPUT_STRIP_TRAILING_WHITESPACE)
      string(REPLACE "${CMAKE_MATCH_1}" "${readable}" fault "${fault}")
    endif()
    string(APPEND report "\n  ${fault}")
  endforeach()
  list(LENGTH faults count)
  message(FATAL_ERROR "${count} export faults:${report}")
endif()
list(LENGTH exported exported_count)
message(STATUS "libkarven_server.so exports ${exported_count} symbols: the ${api_count} of the module API and what karven-host calls")
