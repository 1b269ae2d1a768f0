# The check of the shipped programs run over small folders it must judge:
# one whose files hold no switch name passes (a program's debug log beside it
# is not read: the programs write and remove it as they run); one with a file that holds a
# name among other text fails and names that file and name; one without a
# required program fails.
#
#   cmake -DCHECKER=<CheckNoTestSwitches.cmake> -DWORK=<scratch folder> -P CheckNoTestSwitchesSelfTest.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
file(WRITE "${WORK}/clean/program" "a program that reads ORVNEWS_DEVICE and ORVNEWS_OPENER only")
file(WRITE "${WORK}/clean/program.exe_log.txt" "a line that names ORVNEWS_TEST_KILL_AT_FILE_STEP")
file(WRITE "${WORK}/dirty/program" "a program")
string(ASCII 1 2 3 127 junk)
file(WRITE "${WORK}/dirty/lib/library.so" "${junk}head${junk}getenv${junk}ORVNEWS_HIDDEN_TIMER_MS${junk}tail")

function(run dir required out_result out_text)
  execute_process(COMMAND ${CMAKE_COMMAND} "-DDIR=${dir}" "-DREQUIRED=${required}" -P ${CHECKER}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${out_result} ${result} PARENT_SCOPE)
  set(${out_text} "${out}${err}" PARENT_SCOPE)
endfunction()

run("${WORK}/clean" program result text)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the check failed a folder without switch names:\n${text}")
endif()
run("${WORK}/dirty" program result text)
if(result EQUAL 0 OR NOT text MATCHES "test switches: [^\n]*/dirty/lib/library.so holds ORVNEWS_HIDDEN_TIMER_MS")
  message(FATAL_ERROR "the check did not name the switch in a library:\n${text}")
endif()
if(text MATCHES "dirty/program holds")
  message(FATAL_ERROR "the check named a file without a switch:\n${text}")
endif()
run("${WORK}/clean" "program|Orv News" result text)
if(result EQUAL 0)
  message(FATAL_ERROR "the check passed a folder without its programs:\n${text}")
endif()
message("the check of the shipped programs judges its fixtures rightly")
