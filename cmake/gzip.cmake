# gzip -9n of one file: cmake -DINPUT=... -DOUTPUT=... -P gzip.cmake
# No name or time stamp goes into the output, so the same input gives the same bytes.
execute_process(COMMAND gzip -9 -n -c INPUT_FILE "${INPUT}" OUTPUT_FILE "${OUTPUT}.tmp" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE "${OUTPUT}.tmp")
  message(FATAL_ERROR "gzip ${INPUT}: exit status ${rc}")
endif()
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
