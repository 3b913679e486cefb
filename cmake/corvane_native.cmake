# What every native target of this repository shares: C++20 with hidden
# symbols, CPython 3.12, QuantLib through pkg-config, the warnings, and the
# extra flags of a special build (CORVANE_EXTRA_FLAGS, e.g. the sanitizers).
# Included by the module's, the stand-ins' and the test helpers' CMakeLists.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)

find_package(Python 3.12 EXACT REQUIRED COMPONENTS Interpreter Development.Module)
find_package(PkgConfig REQUIRED)
pkg_check_modules(QUANTLIB REQUIRED IMPORTED_TARGET quantlib)

set(CORVANE_EXTRA_FLAGS "" CACHE STRING "Extra compile and link flags for all native targets")
separate_arguments(CORVANE_EXTRA_FLAGS_LIST UNIX_COMMAND "${CORVANE_EXTRA_FLAGS}")
add_compile_options(-Wall -Wextra -Wno-missing-field-initializers ${CORVANE_EXTRA_FLAGS_LIST})
add_link_options(${CORVANE_EXTRA_FLAGS_LIST})
