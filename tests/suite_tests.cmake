# Run by ctest (through a program's test include file): lists the cases of a
# GoogleTest program and writes one CTest test per suite into OUT.  A suite
# runs in one process, so the run starts one process per suite instead of one
# per case (under the sanitizers and the emulator a start costs more than most
# cases); a failing case is named in the output by GoogleTest's [  FAILED  ]
# line, a stuck one by its [ RUN      ] line.
#
# In: PROGRAM, EMULATOR (list, may be empty), PREFIX, LABELS (list), TIMEOUT,
#     ENVIRONMENT (list), LABEL_RULES (list of <regex>=<extra label>),
#     WORKING_DIRECTORY, OUT.

execute_process(COMMAND ${EMULATOR} "${PROGRAM}" --gtest_list_tests
                WORKING_DIRECTORY "${WORKING_DIRECTORY}"
                TIMEOUT 300
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  # A program that cannot list its cases fails as one test of its own name.
  string(REPLACE "\"" "'" errors "${errors}")
  file(WRITE "${OUT}" "add_test(\"${PREFIX}LISTING_FAILED\" ${CMAKE_COMMAND} -E echo \"${PROGRAM} --gtest_list_tests: ${rc} ${errors}\")\n"
                      "set_tests_properties(\"${PREFIX}LISTING_FAILED\" PROPERTIES WILL_FAIL TRUE LABELS \"${LABELS}\")\n")
  return()
endif()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
foreach(line IN LISTS lines)
  # Suite lines start in column 1 and end in '.', maybe before a comment.
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    if(NOT suite MATCHES "^DISABLED_" AND NOT suite MATCHES "/DISABLED_")
      list(APPEND suites "${suite}")
    endif()
  endif()
endforeach()

string(JOIN " " command ${EMULATOR})
set(script "")
foreach(suite IN LISTS suites)
  set(name "${PREFIX}${suite}")
  set(labels "${LABELS}")
  foreach(rule IN LISTS LABEL_RULES)
    string(REGEX MATCH "^(.*)=([^=]*)$" _ "${rule}")
    if(suite MATCHES "${CMAKE_MATCH_1}")
      list(APPEND labels "${CMAKE_MATCH_2}")
    endif()
  endforeach()
  string(APPEND script "add_test(\"${name}\" ${command} \"${PROGRAM}\" \"--gtest_filter=${suite}.*\")\n"
                       "set_tests_properties(\"${name}\" PROPERTIES WORKING_DIRECTORY \"${WORKING_DIRECTORY}\" "
                       "LABELS \"${labels}\" TIMEOUT ${TIMEOUT} ENVIRONMENT \"${ENVIRONMENT}\")\n")
endforeach()
file(WRITE "${OUT}" "${script}")
