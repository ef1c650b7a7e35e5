# Compiles tests/tools/message_calls.cpp with the message check on, choosing CASE: the
# case "accepted" must compile; every other case must be refused with EXPECT in the
# compiler's message.
execute_process(COMMAND ${COMPILER} -std=c++20 -fsyntax-only -DQEL_CHECK_MESSAGE_CALLS -DCASE_${CASE} -I${SOURCE} -I${GENERATED}
                        ${SOURCE}/tests/tools/message_calls.cpp
                RESULT_VARIABLE status ERROR_VARIABLE message OUTPUT_VARIABLE out)
if(CASE STREQUAL "accepted")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "calls that fit their messages were refused:\n${message}")
  endif()
  return()
endif()
if(status EQUAL 0)
  message(FATAL_ERROR "the call of case ${CASE} was accepted")
endif()
# GCC names the template arguments ("Catalog = 439", "K = Kinds<>"); Clang writes the
# specialization instead ("message_fits<439, 99999, qel::message_check::Kinds<>>").
foreach(expected ${EXPECT})
  string(FIND "${message}" "${expected}" at)
  if(at EQUAL -1 AND expected MATCHES "^Catalog = ([0-9]+)$")
    string(FIND "${message}" "message_fits<${CMAKE_MATCH_1}, " at)
  elseif(at EQUAL -1 AND expected MATCHES "^Number = ([0-9]+)$")
    string(FIND "${message}" ", ${CMAKE_MATCH_1}, " at)
  elseif(at EQUAL -1 AND expected MATCHES "^K = (.*)$")
    string(FIND "${message}" "message_check::${CMAKE_MATCH_1}>" at)
  endif()
  if(at EQUAL -1)
    message(FATAL_ERROR "the compiler's message lacks '${expected}':\n${message}")
  endif()
endforeach()
