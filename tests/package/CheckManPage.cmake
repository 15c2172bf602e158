# cmake -DPAGE=<page.1> -P this: the page formats without a warning and has a NAME line whatis reads.
execute_process(COMMAND man --warnings -E UTF-8 -l -Tutf8 -Z ${PAGE}
                RESULT_VARIABLE failed OUTPUT_QUIET ERROR_VARIABLE warnings)
if(failed OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "${PAGE}: man says: ${failed}\n${warnings}")
endif()
execute_process(COMMAND lexgrog ${PAGE} RESULT_VARIABLE failed OUTPUT_VARIABLE whatis)
if(failed)
  message(FATAL_ERROR "${PAGE}: lexgrog finds no NAME line: ${whatis}")
endif()
