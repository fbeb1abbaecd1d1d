# Run by ctest (through a program's test include file): lists the cases of a
# GoogleTest program and writes one CTest test per suite into OUT.  A suite
# runs in one process, so the run starts one process per suite instead of one
# per case (under the sanitizers and the emulator a start costs more than most
# cases); a failing case is named in the output by GoogleTest's [  FAILED  ]
# line, a stuck one by its [ RUN      ] line.
#
# In: PROGRAM, EMULATOR (list, may be empty), PREFIX, LABELS (list), TIMEOUT,
#     ENVIRONMENT (list), LABEL_RULES (list of <regex>=<extra label>),
#     LABEL_FILTERS (list of <GoogleTest filter>=<extra label>: a suite with
#     a case the filter selects gets the label),
#     COST (empty: CTest's default; else each suite costs COST and its
#     number of cases), WORKING_DIRECTORY, OUT.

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
set(cases "")
foreach(line IN LISTS lines)
  # Suite lines start in column 1 and end in '.', maybe before a comment;
  # case lines are indented.
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    string(MAKE_C_IDENTIFIER "${suite}" key)
    set(count_of_${key} 0)
    if(NOT suite MATCHES "^DISABLED_" AND NOT suite MATCHES "/DISABLED_")
      list(APPEND suites "${suite}")
    endif()
  elseif(line MATCHES "^  ([^ ]+)")
    string(MAKE_C_IDENTIFIER "${suite}" key)
    math(EXPR count_of_${key} "${count_of_${key}} + 1")
    if(LABEL_FILTERS)
      list(APPEND cases "${suite}.${CMAKE_MATCH_1}")
    endif()
  endif()
endforeach()

# Each filter as one regular expression over full case names.
set(filter_rules "")
foreach(rule IN LISTS LABEL_FILTERS)
  string(REGEX MATCH "^(.*)=([^=]*)$" _ "${rule}")
  set(label "${CMAKE_MATCH_2}")
  string(REPLACE ":" ";" patterns "${CMAKE_MATCH_1}")
  set(alternatives "")
  foreach(pattern IN LISTS patterns)
    string(REGEX REPLACE "([][.+^$()\\\\])" "\\\\\\1" pattern "${pattern}")
    string(REPLACE "*" ".*" pattern "${pattern}")
    string(REPLACE "?" "." pattern "${pattern}")
    list(APPEND alternatives "${pattern}")
  endforeach()
  string(JOIN "|" regex ${alternatives})
  list(APPEND filter_rules "^(${regex})$=${label}")
endforeach()
foreach(rule IN LISTS filter_rules)
  string(REGEX MATCH "^(.*)=([^=]*)$" _ "${rule}")
  set(regex "${CMAKE_MATCH_1}")
  set(label "${CMAKE_MATCH_2}")
  foreach(name IN LISTS cases)
    if(name MATCHES "${regex}")
      string(REGEX REPLACE "\\.[^.]*$" "" suite "${name}")
      string(MAKE_C_IDENTIFIER "${suite}" key)
      list(APPEND labels_of_${key} "${label}")
    endif()
  endforeach()
endforeach()

string(JOIN " " command ${EMULATOR})
set(script "")
foreach(suite IN LISTS suites)
  set(name "${PREFIX}${suite}")
  string(MAKE_C_IDENTIFIER "${suite}" key)
  # Before CTest has timed a suite, its cases stand for its length.
  set(cost "")
  if(NOT "${COST}" STREQUAL "")
    math(EXPR cost "${COST} + ${count_of_${key}}")
    set(cost " COST ${cost}")
  endif()
  set(labels "${LABELS}")
  foreach(rule IN LISTS LABEL_RULES)
    string(REGEX MATCH "^(.*)=([^=]*)$" _ "${rule}")
    if(suite MATCHES "${CMAKE_MATCH_1}")
      list(APPEND labels "${CMAKE_MATCH_2}")
    endif()
  endforeach()
  if(labels_of_${key})
    list(APPEND labels ${labels_of_${key}})
    list(REMOVE_DUPLICATES labels)
  endif()
  string(APPEND script "add_test(\"${name}\" ${command} \"${PROGRAM}\" \"--gtest_filter=${suite}.*\")\n"
                       "set_tests_properties(\"${name}\" PROPERTIES WORKING_DIRECTORY \"${WORKING_DIRECTORY}\" "
                       "LABELS \"${labels}\" TIMEOUT ${TIMEOUT} ENVIRONMENT \"${ENVIRONMENT}\"${cost})\n")
endforeach()
file(WRITE "${OUT}" "${script}")
