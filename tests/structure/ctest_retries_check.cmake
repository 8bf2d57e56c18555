# The retry report of the wine tests (scripts/ctest-retries.awk) read from a
# real ctest run: a small project whose tests fail twice and then pass, time
# out once and then pass, pass at once, are skipped (as GoogleTest's skipped
# tests are: once, not tried again), fail once and are skipped on the next
# try, and fail every try, run as the test command runs the wine tests
# (--repeat until-pass:3, several at once).
#   cmake -DAWK=<awk> -DREPORT=<ctest-retries.awk> -DCTEST=<ctest> -DWORK=<scratch dir>
#         -P ctest_retries_check.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/src ${WORK}/tries)
# try.cmake fails (or sleeps past the test's timeout) on its first FAILS
# tries, counted in a file per test, and passes after.
file(WRITE ${WORK}/src/try.cmake [=[
set(count 0)
if(EXISTS ${COUNT})
  file(READ ${COUNT} count)
endif()
math(EXPR count "${count} + 1")
file(WRITE ${COUNT} ${count})
if(count GREATER FAILS)
  if(HOW STREQUAL "skip-later")
    message("[  SKIPPED ] not on this system")
  endif()
  return()
endif()
if(HOW STREQUAL "skip")
  message("[  SKIPPED ] not on this system")
  return()
endif()
if(HOW STREQUAL "sleep")
  execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 20)
endif()
message(FATAL_ERROR "try ${count} fails")
]=])
file(WRITE ${WORK}/src/CMakeLists.txt [=[
cmake_minimum_required(VERSION 3.25)
project(retries NONE)
enable_testing()
function(try_test name fails how)
  string(MAKE_C_IDENTIFIER "${name}" id)
  add_test(NAME "${name}" COMMAND ${CMAKE_COMMAND} -DCOUNT=${TRIES}/${id} -DFAILS=${fails}
           -DHOW=${how} -P ${CMAKE_CURRENT_SOURCE_DIR}/try.cmake)
endfunction()
try_test(Steady.PassesAtOnce 0 fail)
try_test("Suite/Flaky.NameWithSpaces/case 3 of a list whose name is longer than the column" 2 fail)
try_test(Slow.OnceTooSlow 1 sleep)
try_test(Broken.EveryTime 3 fail)
try_test(Skipped.OnThisSystem 3 skip)
try_test(Crashed.ThenSkipped 1 skip-later)
set_tests_properties(Slow.OnceTooSlow PROPERTIES TIMEOUT 2)
set_tests_properties(Skipped.OnThisSystem Crashed.ThenSkipped
                     PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
]=])
execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK}/src -B ${WORK}/build -DTRIES=${WORK}/tries
                OUTPUT_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the retry project failed: ${rc}")
endif()
execute_process(COMMAND ${CTEST} --test-dir ${WORK}/build -j 4 --output-on-failure --repeat until-pass:3
                OUTPUT_FILE ${WORK}/output.txt ERROR_QUIET RESULT_VARIABLE rc)
if(rc EQUAL 0)
  message(FATAL_ERROR "ctest passed although one test fails every try")
endif()
execute_process(COMMAND ${CTEST} --test-dir ${WORK}/build -N OUTPUT_FILE ${WORK}/names.txt)
execute_process(COMMAND ${AWK} -v "label=wine retries" -f ${REPORT} ${WORK}/names.txt ${WORK}/output.txt
                OUTPUT_VARIABLE report RESULT_VARIABLE rc)
set(want [=[wine retries: 4 tests failed a try:
  Suite/Flaky.NameWithSpaces/case 3 of a list whose name is longer than the column: passed after 2 failed tries (Failed)
  Slow.OnceTooSlow: passed after 1 failed try (Timeout)
  Broken.EveryTime: failed every try (Failed)
  Crashed.ThenSkipped: skipped after 1 failed try (Failed)
]=])
if(NOT rc EQUAL 0 OR NOT report STREQUAL want)
  file(READ ${WORK}/output.txt output)
  message(FATAL_ERROR "retry report (status ${rc}):\n${report}\nwanted:\n${want}\nctest printed:\n${output}")
endif()
