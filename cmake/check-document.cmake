# cmake -DSOURCE_DIR=<top> -P check-document.cmake
# Fails when the program, its options or the port choice are held anywhere but in the
# application: the names of the old globals, or a Document, ProgramStore, SetupOptions,
# ProgramHistory or PortChoice declared at file scope or as a function's static, outside
# src/app. Everything else takes them by reference or makes its own as a local.
set(word "[^A-Za-z0-9_]")
set(names "programStore|setupOptions|portCount|portIndex|programHistory|programPath")
set(kept "Document|PortChoice|ProgramStore|SetupOptions|ProgramHistory")
set(bad "")
file(GLOB_RECURSE files
     "${SOURCE_DIR}/src/*.h" "${SOURCE_DIR}/src/*.cpp"
     "${SOURCE_DIR}/sim/*.h" "${SOURCE_DIR}/sim/*.cpp"
     "${SOURCE_DIR}/tests/*.h" "${SOURCE_DIR}/tests/*.cpp"
     "${SOURCE_DIR}/bench/*.h" "${SOURCE_DIR}/bench/*.cpp"
     "${SOURCE_DIR}/fuzz/*.h" "${SOURCE_DIR}/fuzz/*.cpp")
foreach(f ${files})
  if(f MATCHES "^${SOURCE_DIR}/src/app/")
    continue()
  endif()
  file(STRINGS "${f}" lines)
  set(n 0)
  foreach(line IN LISTS lines)
    math(EXPR n "${n} + 1")
    if(line MATCHES "(^|${word})(${names})(${word}|$)")
      list(APPEND bad "${f}:${n}: ${CMAKE_MATCH_2}")
    elseif(line MATCHES "^(extern |static |inline )*(Document|PortChoice)[ &*]+[A-Za-z_][A-Za-z0-9_]*( *[;{=(]|$)"
           OR line MATCHES "^(extern |static |inline )*(ProgramStore|SetupOptions|ProgramHistory)[ &*]+[A-Za-z_][A-Za-z0-9_]*( *[;{=,]|$)"
           OR line MATCHES "^ +static (${kept}) ")
      list(APPEND bad "${f}:${n}: a program, options, history, document or port choice of its own that outlives a call")
    endif()
  endforeach()
endforeach()

if(bad)
  list(JOIN bad "\n" text)
  message(FATAL_ERROR "The document or port choice held outside src/app:\n${text}")
endif()
message(STATUS "Only the application holds the document and the port choice.")
