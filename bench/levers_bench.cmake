# Output bytes, conversion time and first-pass memory of each GIF-side lever
# and of frame merging, against the default layout.
add_executable(levers_bench ${CMAKE_CURRENT_LIST_DIR}/levers_bench.cpp)
target_link_libraries(levers_bench PRIVATE vl_convert vireloop_strict_warnings)
