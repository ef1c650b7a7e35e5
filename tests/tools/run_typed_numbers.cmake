# Compiles tests/tools/typed_numbers.cpp choosing CASE: the case "accepted" must compile;
# every other case must be refused by the type its bare number stands for, EXPECT, which
# the compiler's message names.
execute_process(COMMAND ${COMPILER} -std=c++20 -fsyntax-only -DCASE_${CASE} -I${SOURCE} -I${GENERATED} ${SOURCE}/tests/tools/typed_numbers.cpp
                RESULT_VARIABLE status ERROR_VARIABLE message OUTPUT_QUIET)
if(CASE STREQUAL "accepted" AND NOT status EQUAL 0)
  message(FATAL_ERROR "values given by their names were refused:\n${message}")
elseif(NOT CASE STREQUAL "accepted" AND status EQUAL 0)
  message(FATAL_ERROR "the bare number of case ${CASE} was accepted")
elseif(NOT message MATCHES "${EXPECT}")
  message(FATAL_ERROR "case ${CASE} was refused, but not for want of a ${EXPECT}:\n${message}")
endif()
