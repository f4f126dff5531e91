# cmake -DSOURCE_DIR=<top> -P check-subcommands.cmake
# Fails when a subcommand leaves the frame of cli/subcommand.h: its words are parsed once, by the
# dispatcher with cli/arguments, and the ports and the trace of a device subcommand are chosen
# and opened there too.
set(bad "")
file(GLOB files "${SOURCE_DIR}/src/cli/*.h" "${SOURCE_DIR}/src/cli/*.cpp")
foreach(f ${files})
  file(RELATIVE_PATH rel "${SOURCE_DIR}" "${f}")
  if(rel MATCHES "^src/cli/(arguments\\.|commandline\\.cpp)")
    continue()
  endif()
  file(STRINGS "${f}" hits REGEX "parseArgs\\(|inv\\.words|\\.words\\[|rfind\\(\"-")
  if(hits)
    list(APPEND bad "${rel}: reads its words itself: ${hits}")
  endif()
  if(NOT rel MATCHES "^src/cli/(devicerun|inputs)\\.")
    file(STRINGS "${f}" hits REGEX "choosePorts\\(|startTrace\\(|DeviceSession [a-z]+\\(|failBeforePorts\\(")
    if(hits)
      list(APPEND bad "${rel}: a start-up of its own: ${hits}")
    endif()
  endif()
endforeach()

if(bad)
  list(JOIN bad "\n" text)
  message(FATAL_ERROR "A subcommand outside the frame:\n${text}")
endif()
message(STATUS "One frame for the subcommands, one parser.")
