# Fails when a line of a ctest run of this build would be wider than
# MAX_LINE columns. ctest pads every line to the longest test name:
# "<done>/<total> Test #<n>: <name> ...<status>  <time> sec" takes the name
# plus 35 columns plus three times the digits of the number of tests.
# Usage: cmake -DCTEST=ctest -DBUILD_DIR=dir -DMAX_LINE=120 -P test_name_width.cmake
execute_process(COMMAND ${CTEST} -N --test-dir ${BUILD_DIR}
  OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ctest -N failed:\n${listing}")
endif()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(names "")
foreach(line IN LISTS lines)
  if(line MATCHES "^ *Test +#[0-9]+: (.*)$")
    list(APPEND names "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(LENGTH names count)
if(count EQUAL 0)
  message(FATAL_ERROR "no tests listed in ${BUILD_DIR}")
endif()
string(LENGTH "${count}" digits)
math(EXPR widest "${MAX_LINE} - 35 - 3 * ${digits}")

set(too_long "")
foreach(name IN LISTS names)
  string(LENGTH "${name}" length)
  if(length GREATER widest)
    string(APPEND too_long "  ${length} ${name}\n")
  endif()
endforeach()
if(too_long)
  message(FATAL_ERROR "test names longer than ${widest} characters make a ctest line "
                      "wider than ${MAX_LINE} columns; shorten them:\n${too_long}")
endif()
message(STATUS "${count} test names, none longer than ${widest} characters")
