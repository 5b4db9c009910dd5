# Zopfli's peak heap and least address space against its input size, beside
# the bound the converter reserves before each call.
add_executable(zopfli_memory_bench ${CMAKE_CURRENT_LIST_DIR}/zopfli_memory_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/heap_counter.cpp)
target_link_libraries(zopfli_memory_bench PRIVATE vl_apng zopfli_system vireloop_strict_warnings)
