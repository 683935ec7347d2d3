# Default device targets: machine code for every real architecture this
# toolkit supports from sm_75 up, plus PTX of the oldest, which newer devices
# compile when the module loads. A user overrides the cache entry to build
# for fewer or other architectures.
if(NOT DEFINED CACHE{EDGESCAN_CUDA_ARCHITECTURES})
  # Ask the compiler the build will use: the one named on the command line
  # or in CUDACXX, else the first nvcc found.
  if(CMAKE_CUDA_COMPILER)
    set(EDGESCAN_NVCC "${CMAKE_CUDA_COMPILER}")
  elseif(DEFINED ENV{CUDACXX})
    set(EDGESCAN_NVCC "$ENV{CUDACXX}")
  else()
    find_program(EDGESCAN_NVCC nvcc PATHS /usr/local/cuda/bin REQUIRED)
  endif()
  execute_process(COMMAND ${EDGESCAN_NVCC} --list-gpu-code
                  OUTPUT_VARIABLE _codes RESULT_VARIABLE _status ERROR_QUIET)
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "could not ask ${EDGESCAN_NVCC} for its GPU architectures")
  endif()
  string(REGEX MATCHALL "sm_[0-9]+[ \n]" _codes "${_codes}\n")
  set(_real "")
  foreach(_code IN LISTS _codes)
    string(REGEX REPLACE "sm_([0-9]+).*" "\\1" _number "${_code}")
    if(_number GREATER_EQUAL 75)
      list(APPEND _real ${_number})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES _real)
  list(SORT _real COMPARE NATURAL)
  list(GET _real 0 _oldest)
  set(_archs "")
  foreach(_number IN LISTS _real)
    list(APPEND _archs ${_number}-real)
  endforeach()
  list(APPEND _archs ${_oldest}-virtual)
  set(EDGESCAN_CUDA_ARCHITECTURES "${_archs}" CACHE STRING
      "CUDA architectures to build device code for (CMake CUDA_ARCHITECTURES syntax)")
endif()
