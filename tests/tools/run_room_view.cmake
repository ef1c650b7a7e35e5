# Preprocesses a file that includes HEADER with the include path the build gives room
# target VIEW (build/rooms/VIEW): with SEEN set the header must be found, otherwise the
# build must refuse it as not found, as it refuses any include from above or beside.
file(WRITE ${WORK}/${CASE}.cpp "#include \"${HEADER}\"\n")
execute_process(COMMAND ${COMPILER} -std=c++20 -E -I${ROOMS}/${VIEW} -I${GENERATED} ${WORK}/${CASE}.cpp
                RESULT_VARIABLE status ERROR_VARIABLE message OUTPUT_QUIET)
if(SEEN)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${VIEW} does not see ${HEADER}:\n${message}")
  endif()
elseif(status EQUAL 0)
  message(FATAL_ERROR "${VIEW} sees ${HEADER}, a room it must not include")
elseif(NOT message MATCHES "${HEADER}")
  message(FATAL_ERROR "${VIEW} refused ${HEADER} for another reason:\n${message}")
endif()
