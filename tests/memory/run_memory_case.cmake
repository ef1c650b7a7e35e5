# Runs qel on PROGRAM with the memory request FAULT failing and checks that the run ends
# with exit status 1 (not a signal, not success), the out-of-memory message and the
# step's return code 1016 in the log.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
get_filename_component(dir ${PROGRAM} DIRECTORY)
execute_process(COMMAND ${QEL} --log ${WORK}/log --listing ${WORK}/listing --gpath ${WORK} --fail-alloc ${FAULT} ${PROGRAM}
                WORKING_DIRECTORY ${dir} RESULT_VARIABLE status TIMEOUT 60)
set(log "")
if(EXISTS ${WORK}/log)
  file(READ ${WORK}/log log)
endif()
if(NOT status STREQUAL "1")
  message(FATAL_ERROR "--fail-alloc ${FAULT}: exit status ${status}, expected 1\n${log}")
endif()
foreach(wanted "ERROR: Out of memory" "ended with return code 1016")
  string(FIND "${log}" "${wanted}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "--fail-alloc ${FAULT}: the log lacks '${wanted}'\n${log}")
  endif()
endforeach()
