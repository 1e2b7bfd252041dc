# Compiles the two probes with the module's include path and checks that
# the module API is reachable and the server's headers are not.
#   COMPILER, STANDARD: the C++ compiler and its standard option
#   INCLUDES: the module target's include directories
#   PROBES: the folder holding api_include.cpp and server_include.cpp
list(TRANSFORM INCLUDES PREPEND -I)

function(probe file out_result out_text)
  execute_process(
    COMMAND ${COMPILER} ${STANDARD} ${INCLUDES} -fsyntax-only ${PROBES}/${file}
    RESULT_VARIABLE result OUTPUT_VARIABLE text ERROR_VARIABLE text)
  set(${out_result} ${result} PARENT_SCOPE)
  set(${out_text} "${text}" PARENT_SCOPE)
endfunction()

probe(api_include.cpp result text)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the module API does not compile with the module's flags:\n${text}")
endif()

probe(server_include.cpp result text)
if(result EQUAL 0)
  message(FATAL_ERROR "a module file that includes server/common/common.h compiled")
endif()
if(NOT text MATCHES "server/common/common.h")
  message(FATAL_ERROR "the server probe failed for another reason than the missing header:\n${text}")
endif()
message(STATUS "the module reaches module_api/ and not server/")
