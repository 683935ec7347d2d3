# Makes the oct-file's help text from the help file edgeScanGpu.m, so that
# both front ends show one text: every comment line with its leading "%"
# removed (as Octave shows a help file), up to the first line that is not a
# comment.
# usage: cmake -DINPUT=edgeScanGpu.m -DOUTPUT=edgeScanGpu_help.h -P help_to_header.cmake
file(STRINGS "${INPUT}" lines)
set(text "")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^%")
    break()
  endif()
  string(REGEX REPLACE "^%" "" line "${line}")
  string(APPEND text "${line}\n")
endforeach()
if(text MATCHES "\\)edgescan_help\"")
  message(FATAL_ERROR "${INPUT} contains the raw-string delimiter )edgescan_help\"")
endif()
file(WRITE "${OUTPUT}.tmp"
  "// Made from ${INPUT} by help_to_header.cmake; do not edit.\n"
  "#pragma once\n"
  "static const char* const kEdgeScanGpuHelp = R\"edgescan_help(${text})edgescan_help\";\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
