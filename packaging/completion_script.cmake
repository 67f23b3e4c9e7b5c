# cmake -DPROGRAM=<pelmora> -DSHELL=<shell> -DOUTPUT=<file> -P completion_script.cmake
# Writes the program's completion script for the shell, replacing OUTPUT
# only once the program succeeded.
execute_process(COMMAND ${PROGRAM} completion ${SHELL} OUTPUT_FILE ${OUTPUT}.tmp RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} completion ${SHELL} failed: ${status}")
endif()
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
