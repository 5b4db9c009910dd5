# Output bytes, conversion time, first-pass memory and peak heap of each
# GIF-side lever, of frame merging and of the levels made with and without
# the comparison with the levels below, against the default layout.
add_executable(levers_bench ${CMAKE_CURRENT_LIST_DIR}/levers_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/heap_counter.cpp)
target_link_libraries(levers_bench PRIVATE vl_convert vireloop_strict_warnings)
