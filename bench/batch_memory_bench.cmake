# Peak resident memory of vireloop-cli converting a batch under --max-memory.
if(TARGET vl_testsupport)
  add_executable(batch_memory_bench ${CMAKE_CURRENT_LIST_DIR}/batch_memory_bench.cpp)
  target_link_libraries(batch_memory_bench PRIVATE vl_testsupport vireloop_strict_warnings)
  target_compile_definitions(batch_memory_bench PRIVATE VIRELOOP_CLI="$<TARGET_FILE:vireloop-cli>")
  add_dependencies(batch_memory_bench vireloop-cli)
endif()
