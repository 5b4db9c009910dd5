# Output sizes of the optimisation levels beside other formats and tools,
# over the generated benchmark corpus, the shared suite and generated kinds;
# bench/size_bench.sh builds it, makes the corpus and runs it.
if(TARGET vl_testsupport)
  add_executable(size_bench ${CMAKE_CURRENT_LIST_DIR}/size_bench.cpp)
  target_link_libraries(size_bench PRIVATE vl_convert vl_testsupport vireloop_strict_warnings Threads::Threads)
endif()
