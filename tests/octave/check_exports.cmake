# Checks that a MEX module exports exactly one function, mexFunction: the
# project builds with hidden visibility, and nothing of the static core may
# leak into the host's symbol space.
# usage: cmake -DNM=<nm> -DMODULE=<file> -P check_exports.cmake
execute_process(COMMAND "${NM}" -D --defined-only "${MODULE}"
                OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${MODULE}")
endif()
string(REGEX MATCHALL "[0-9a-fA-F]+ [TtWwVviu] [^\n]+" functions "${symbols}")
set(names "")
foreach(line IN LISTS functions)
  string(REGEX REPLACE "^[0-9a-fA-F]+ . " "" name "${line}")
  list(APPEND names "${name}")
endforeach()
if(NOT names STREQUAL "mexFunction")
  message(FATAL_ERROR "${MODULE} exports the functions [${names}], expected only mexFunction")
endif()
message(STATUS "${MODULE}: exports only mexFunction")
