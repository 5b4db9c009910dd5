# Throughput, output size and peak memory of the APNG output side.
if(benchmark_FOUND)
  add_executable(apng_bench ${CMAKE_CURRENT_LIST_DIR}/apng_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/heap_counter.cpp)
  target_link_libraries(apng_bench PRIVATE vl_apng benchmark::benchmark vireloop_strict_warnings)
endif()
