# What every native target of this repository shares: C++20 with hidden
# symbols, CPython 3.12, QuantLib through pkg-config, the warnings, and the
# extra flags of a special build (CORVANE_EXTRA_FLAGS, e.g. the sanitizers).
# Included by the module's, the stand-ins' and the test helpers' CMakeLists.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)

find_package(Python 3.12 EXACT REQUIRED COMPONENTS Interpreter Development.Module)
# QuantLib's development files first, so that a machine without them is told
# in one line what to install rather than shown pkg-config's search.
find_package(PkgConfig QUIET)
if(NOT PKG_CONFIG_FOUND)
  message(FATAL_ERROR "pkg-config is missing, which finds QuantLib's development files.\n"
                      "Install both with: apt-get install pkg-config libquantlib0-dev")
endif()
pkg_check_modules(QUANTLIB QUIET IMPORTED_TARGET quantlib)
if(NOT QUANTLIB_FOUND)
  message(FATAL_ERROR "QuantLib's development files are missing (pkg-config finds no 'quantlib').\n"
                      "Install them with: apt-get install libquantlib0-dev")
endif()

set(CORVANE_EXTRA_FLAGS "" CACHE STRING "Extra compile and link flags for all native targets")
separate_arguments(CORVANE_EXTRA_FLAGS_LIST UNIX_COMMAND "${CORVANE_EXTRA_FLAGS}")
add_compile_options(-Wall -Wextra -Wno-missing-field-initializers ${CORVANE_EXTRA_FLAGS_LIST})
add_link_options(${CORVANE_EXTRA_FLAGS_LIST})
