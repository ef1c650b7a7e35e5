# Runs the grammar generator on a grammar that must be refused and checks that the
# message names what is wrong.
execute_process(COMMAND ${GENERATOR} ${GRAMMAR} ${KEYWORDS} ${OUTPUT}
                RESULT_VARIABLE status ERROR_VARIABLE message OUTPUT_VARIABLE out)
if(status EQUAL 0)
  message(FATAL_ERROR "the generator accepted ${GRAMMAR}")
endif()
foreach(expected ${EXPECT})
  string(FIND "${message}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the generator's message lacks '${expected}':\n${message}")
  endif()
endforeach()
