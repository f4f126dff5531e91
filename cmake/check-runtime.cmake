# cmake -DSOURCE_DIR=<top> -P check-runtime.cmake
# Fails when the programs' sources use std::filesystem or the C++ streams: with the static
# runtime they bring its locale and stream code along, most of a megabyte. base/paths.h and the
# POSIX calls do what the programs need. (Tests, benchmarks and tools may use them.)
set(bad "")
file(GLOB_RECURSE files "${SOURCE_DIR}/src/*.h" "${SOURCE_DIR}/src/*.cpp" "${SOURCE_DIR}/sim/*.h" "${SOURCE_DIR}/sim/*.cpp")
foreach(f ${files})
  file(STRINGS "${f}" lines)
  set(n 0)
  foreach(line IN LISTS lines)
    math(EXPR n "${n} + 1")
    if(line MATCHES "^ *# *include *<(filesystem|fstream|sstream|iostream|istream|ostream|iomanip|locale|regex)>"
       OR line MATCHES "std::(filesystem|[io]?fstream|[io]?stringstream|cout|cerr|clog|regex|locale)([^A-Za-z0-9_]|$)")
      list(APPEND bad "${f}:${n}: ${line}")
    endif()
  endforeach()
endforeach()
if(bad)
  list(JOIN bad "\n" text)
  message(FATAL_ERROR "std::filesystem or a C++ stream in the programs (use base/paths.h and POSIX calls):\n${text}")
endif()
message(STATUS "The programs use neither std::filesystem nor the C++ streams.")
