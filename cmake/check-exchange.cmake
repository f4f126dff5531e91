# cmake -DSOURCE_DIR=<top> -P check-exchange.cmake
# Fails when the exchange is described a second time in src/: the stages are named and costed only
# in core/exchange's tables (a switch over the stages elsewhere, or a stage's JSON key written out,
# is a second table). And a receive says how it ended as a value: a number that stands for "no
# byte" (the old rxTimeout) must not come back.
set(bad "")
file(GLOB_RECURSE files "${SOURCE_DIR}/src/*.h" "${SOURCE_DIR}/src/*.cpp")
foreach(f ${files})
  file(RELATIVE_PATH rel "${SOURCE_DIR}" "${f}")
  if(NOT rel MATCHES "^src/core/exchange\\.")
    file(STRINGS "${f}" hits REGEX "case TransferStage::")
    if(hits)
      list(APPEND bad "${rel}: a switch over the stages, which belongs in core/exchange's tables")
    endif()
    file(STRINGS "${f}" hits REGEX "\"(setup-frame|program-command|count-frame|final-checksum)\"")
    if(hits)
      list(APPEND bad "${rel}: a stage's key written out of core/exchange's table")
    endif()
  endif()
  file(STRINGS "${f}" hits REGEX "rxTimeout|uint16_t receiveByte")
  if(hits)
    list(APPEND bad "${rel}: a number for \"no byte\", where the line's Received says why none came")
  endif()
endforeach()

if(bad)
  list(JOIN bad "\n" text)
  message(FATAL_ERROR "The exchange is described outside its one description:\n${text}")
endif()
message(STATUS "One description of the exchange.")
