# Decoding speed and peak memory of the PNG / APNG reader.
if(benchmark_FOUND AND TARGET vl_testsupport)
  add_executable(png_decode_bench ${CMAKE_CURRENT_LIST_DIR}/png_decode_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/heap_counter.cpp)
  target_link_libraries(png_decode_bench PRIVATE vl_png vl_convert vl_testsupport benchmark::benchmark vireloop_strict_warnings)
endif()
