# The cost of verifying the output: whole conversions with and without it.
if(TARGET vl_testsupport)
  add_executable(verify_bench ${CMAKE_CURRENT_LIST_DIR}/verify_bench.cpp)
  target_link_libraries(verify_bench PRIVATE vl_convert vl_testsupport vireloop_strict_warnings)
  target_compile_definitions(verify_bench PRIVATE VIRELOOP_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                                  VIRELOOP_SHARED_DIR="${VIRELOOP_SHARED_DIR}")
endif()
