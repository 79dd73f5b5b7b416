# Fails when a test of the build folder BUILD_DIR has no tier label (unit, e2e or system), naming it.
execute_process(COMMAND ${CTEST} -N -LE "^(unit|e2e|system)$"
                WORKING_DIRECTORY ${BUILD_DIR}
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ctest -N failed:\n${listing}")
endif()
if(NOT listing MATCHES "Total Tests: 0")
  message(FATAL_ERROR "Tests without a tier label (give each LABELS unit, e2e or system):\n${listing}")
endif()
