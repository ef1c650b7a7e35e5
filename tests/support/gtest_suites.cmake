# Writes CTEST_FILE for the Google Test program TEST_EXECUTABLE: one ctest test per test
# suite, named Suite.* after the filter it runs (so that -R '^Suite\.' picks the suite's cases
# in this build and in one that runs them one by one), which runs every case of the suite in
# one process, with the environment read from ENVIRONMENT_FILE (a list of NAME=VALUE). Run
# after each build of the program.
execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests OUTPUT_VARIABLE listing RESULT_VARIABLE rc TIMEOUT 60)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${rc})")
endif()
file(READ "${ENVIRONMENT_FILE}" environment)
string(REPLACE "\n" ";" lines "${listing}")
set(content "")
foreach(line IN LISTS lines)
  # suites start in the first column ("Suite." or "Prefix/Suite."), their cases are indented
  if(line MATCHES "^([^ #]+)\\.")
    set(suite "${CMAKE_MATCH_1}")
    string(APPEND content "add_test([==[${suite}.*]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
                          "set_tests_properties([==[${suite}.*]==] PROPERTIES ENVIRONMENT [==[${environment}]==])\n")
  endif()
endforeach()
file(WRITE "${CTEST_FILE}" "${content}")
