# Runs the table generator and compares what it writes with the committed table, byte for
# byte: the machine's conversions are then still what the C library's converter gives.
#   cmake -DGENERATOR=... -DCOMMITTED=... -DOUTPUT=... -P cp932_table_is_current.cmake
execute_process(COMMAND ${GENERATOR} ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${GENERATOR} failed: ${status}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT} ${COMMITTED}
                RESULT_VARIABLE different)
if(NOT different EQUAL 0)
  message(FATAL_ERROR "${COMMITTED} is not what this system's CP932 converter gives "
                      "(${OUTPUT}); rewrite it with the build target cp932_table")
endif()
