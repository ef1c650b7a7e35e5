# Runs msgkinds on catalogs that must be refused and checks that the
# message names what is wrong.
execute_process(COMMAND ${MSGKINDS} ${CATALOGS} ${OUTPUT}/message_kinds.h ${OUTPUT}/message_names.h
                RESULT_VARIABLE status ERROR_VARIABLE message OUTPUT_VARIABLE out)
if(status EQUAL 0)
  message(FATAL_ERROR "msgkinds accepted ${CATALOGS}")
endif()
foreach(expected ${EXPECT})
  string(FIND "${message}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the message of msgkinds lacks '${expected}':\n${message}")
  endif()
endforeach()
