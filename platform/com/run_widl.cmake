# Runs widl (WIDL ARGS) and fails on any message, so that a widl warning is an error.
separate_arguments(args UNIX_COMMAND "${ARGS}")
execute_process(COMMAND ${WIDL} ${args} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
    message(FATAL_ERROR "widl: ${out}${err}")
endif()
