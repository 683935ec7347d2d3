# Highway, linked statically into every module and test program, so that the
# modules need no libhwy at run time. scripts/build_highway.sh builds it from
# Debian's source package of the installed libhwy-dev (position-independent,
# for this system and processor, or for a toolchain file's) into
# build-deps/highway-<version>-<system>-<processor>, the default below.
# Defines hwy::hwy.

# The Debian version of libhwy-dev, as the script names its folder.
# With several architectures installed (multiarch), all have one version.
execute_process(COMMAND dpkg-query -W -f=\${Version}\n libhwy-dev
                OUTPUT_VARIABLE _hwy_version RESULT_VARIABLE _hwy_status ERROR_QUIET)
string(REGEX REPLACE "\n.*" "" _hwy_version "${_hwy_version}")
string(REGEX REPLACE "^[0-9]+:" "" _hwy_version "${_hwy_version}")
if(NOT _hwy_status EQUAL 0 OR _hwy_version STREQUAL "")
  set(_hwy_version "unknown")
endif()
string(TOLOWER "${CMAKE_SYSTEM_NAME}" _hwy_system)
set(_hwy_default
    "${PROJECT_SOURCE_DIR}/build-deps/highway-${_hwy_version}-${_hwy_system}-${CMAKE_SYSTEM_PROCESSOR}")
set(EDGESCAN_HIGHWAY_ROOT "${_hwy_default}" CACHE PATH
    "Install folder of a static Highway (scripts/build_highway.sh makes the default one)")

set(_hwy_script "${PROJECT_SOURCE_DIR}/scripts/build_highway.sh")
if(CMAKE_TOOLCHAIN_FILE)
  string(APPEND _hwy_script " ${CMAKE_TOOLCHAIN_FILE}")
endif()
# Never a Highway found elsewhere before (an older cache's hwy_DIR).
if(DEFINED hwy_DIR AND NOT hwy_DIR MATCHES "^${EDGESCAN_HIGHWAY_ROOT}/")
  unset(hwy_DIR CACHE)
  unset(hwy_DIR)
endif()
find_package(hwy CONFIG QUIET PATHS "${EDGESCAN_HIGHWAY_ROOT}"
             NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT hwy_FOUND)
  message(FATAL_ERROR "No static Highway in EDGESCAN_HIGHWAY_ROOT=${EDGESCAN_HIGHWAY_ROOT}. "
                      "Build it with:\n  ${_hwy_script}\n"
                      "(or set EDGESCAN_HIGHWAY_ROOT to the install folder of another one)")
endif()
get_target_property(_hwy_type hwy::hwy TYPE)
if(NOT _hwy_type STREQUAL "STATIC_LIBRARY")
  message(FATAL_ERROR "The Highway in ${EDGESCAN_HIGHWAY_ROOT} is a ${_hwy_type}, not a static "
                      "library; the modules would need it at run time. Build a static one with:\n"
                      "  ${_hwy_script}")
endif()
message(STATUS "Highway ${hwy_VERSION} (static) from ${EDGESCAN_HIGHWAY_ROOT}")
