# Runs qel on PROGRAM under an address-space limit of LIMIT bytes (prlimit), with the
# graphics mode GRAPHICS (stat, device or none), and checks that a step that needs more
# ends with the memory message and return code 1016, exit status 1: never a signal. With
# MAY_FIT ON (the character-cell plot, which holds no bin of its own) the run may instead
# succeed. Either way the step after it runs.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/work)
get_filename_component(dir ${PROGRAM} DIRECTORY)
execute_process(COMMAND prlimit --as=${LIMIT} ${QEL} --graphics ${GRAPHICS} --log ${WORK}/log --listing ${WORK}/listing
                        --gpath ${WORK}/graphs --work ${WORK}/work ${PROGRAM}
                WORKING_DIRECTORY ${dir} RESULT_VARIABLE status ERROR_VARIABLE err TIMEOUT 300)
set(log "")
if(EXISTS ${WORK}/log)
  file(READ ${WORK}/log log)
endif()
string(REGEX MATCHALL "The CAPABILITY step ended" ended "${log}")
list(LENGTH ended steps)
if(NOT steps EQUAL 2)
  message(FATAL_ERROR "exit status ${status}: ${steps} of 2 steps ended\n${err}\n${log}")
endif()
if(MAY_FIT AND status STREQUAL "0")
  return()
endif()
if(NOT status STREQUAL "1")
  message(FATAL_ERROR "exit status ${status}, expected 1\n${err}\n${log}")
endif()
foreach(wanted "ERROR: Out of memory" "ended with return code 1016")
  string(FIND "${log}" "${wanted}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the log lacks '${wanted}'\n${log}")
  endif()
endforeach()
