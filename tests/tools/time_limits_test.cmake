# Every test of the build tree BUILD_DIR has a time limit (CTest's TIMEOUT
# property, above zero), as CTest itself lists them.
#
#   cmake -DCTEST=ctest -DBUILD_DIR=DIR -P time_limits_test.cmake
execute_process(COMMAND ${CTEST} --show-only=json-v1
                WORKING_DIRECTORY ${BUILD_DIR}
                OUTPUT_VARIABLE listing
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ctest --show-only failed: ${status}")
endif()
string(JSON count LENGTH "${listing}" tests)
if(count EQUAL 0)
  message(FATAL_ERROR "ctest lists no tests in ${BUILD_DIR}")
endif()
set(unlimited "")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON name GET "${listing}" tests ${i} name)
  set(limit 0)
  string(JSON properties ERROR_VARIABLE none
         LENGTH "${listing}" tests ${i} properties)
  if(NOT none AND properties GREATER 0)
    math(EXPR last_property "${properties} - 1")
    foreach(j RANGE ${last_property})
      string(JSON property GET "${listing}" tests ${i} properties ${j} name)
      if(property STREQUAL "TIMEOUT")
        string(JSON limit GET "${listing}" tests ${i} properties ${j} value)
      endif()
    endforeach()
  endif()
  if(NOT limit GREATER 0)
    list(APPEND unlimited "${name}")
  endif()
endforeach()
if(unlimited)
  list(JOIN unlimited "\n  " names)
  message(FATAL_ERROR "tests without a time limit:\n  ${names}")
endif()
message("${count} tests, each with its time limit: 1 passed, 0 failed")
