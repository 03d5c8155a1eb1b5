# Runs one test program of a sanitizer build and fails it on any report of
# any process it started.  A report of the program or the archive helper a
# test starts reaches only that child's standard error, which no test reads;
# so every process of the test writes its reports to a file of its own in the
# test's folder of reports (log_path, set in tests/CMakeLists.txt), and a file
# there after the run fails the test, its text shown.
#
#   cmake -DREPORTS=<folder of this test> -DPROGRAM=<test program> -P RunChecked.cmake
if(NOT REPORTS OR NOT PROGRAM)
  message(FATAL_ERROR "RunChecked.cmake needs REPORTS and PROGRAM")
endif()
# Reports of an earlier run are not this run's.
file(REMOVE_RECURSE "${REPORTS}")
file(MAKE_DIRECTORY "${REPORTS}")

execute_process(COMMAND "${PROGRAM}" RESULT_VARIABLE result)

file(GLOB reports "${REPORTS}/*")
foreach(report IN LISTS reports)
  file(READ "${report}" text)
  message("---- ${report}\n${text}")
endforeach()
if(reports)
  list(LENGTH reports count)
  string(REPLACE ";" "\n  " names "${reports}")
  message(FATAL_ERROR "${count} sanitizer report file(s) written by the processes of this test:\n  ${names}")
endif()
if(NOT result STREQUAL "0")
  message(FATAL_ERROR "${PROGRAM} ended with ${result}")
endif()
