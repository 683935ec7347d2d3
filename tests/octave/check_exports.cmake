# Checks that each module exports exactly the functions its host looks for:
# the project builds with hidden visibility, and nothing of the static core
# may leak into the host's symbol space.
# usage: cmake -DNM=<nm> "-DMODULES=<file>;<file>..."
#              "-DEXPECTED=<name>,<name>...|<name>..." -P check_exports.cmake
# (EXPECTED: one "|"-separated entry per module, sorted names, comma-separated)
string(REPLACE "|" ";" expected_lists "${EXPECTED}")
foreach(module expected IN ZIP_LISTS MODULES expected_lists)
  execute_process(COMMAND "${NM}" -D --defined-only "${module}"
                  OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${module}")
  endif()
  string(REGEX MATCHALL "[0-9a-fA-F]+ [TtWwVviu] [^\n]+" functions "${symbols}")
  set(names "")
  foreach(line IN LISTS functions)
    string(REGEX REPLACE "^[0-9a-fA-F]+ . " "" name "${line}")
    list(APPEND names "${name}")
  endforeach()
  list(SORT names)
  string(REPLACE ";" "," names "${names}")
  if(NOT names STREQUAL expected)
    message(FATAL_ERROR "${module} exports the functions [${names}], expected [${expected}]")
  endif()
  message(STATUS "${module}: exports only ${expected}")
endforeach()
