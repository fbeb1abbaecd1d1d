# Generates the keyword reference and compares it with the committed one.
execute_process(COMMAND ${KEYREF} ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the keyword reference could not be generated")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT} ${REFERENCE} RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "docs/keywords.md differs from the option tables; "
                      "rebuild it with the keyword_reference target (diff ${OUT} ${REFERENCE})")
endif()
