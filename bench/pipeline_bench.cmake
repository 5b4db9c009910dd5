# Wall time, speed-up, capacity, efficiency and peak heap of whole conversions with 1 to all
# threads, and files per second of a batch side by side on one pool.
if(TARGET vl_testsupport)
  add_executable(pipeline_bench ${CMAKE_CURRENT_LIST_DIR}/pipeline_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/heap_counter.cpp)
  target_link_libraries(pipeline_bench PRIVATE vl_convert vl_testsupport vireloop_strict_warnings Threads::Threads)
endif()
