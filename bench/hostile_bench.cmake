# Time and peak memory of the costliest hostile inputs (a plain program; it
# builds its inputs with the test GIF writer).
if(TARGET vl_testsupport)
  add_executable(hostile_bench ${CMAKE_CURRENT_LIST_DIR}/hostile_bench.cpp)
  target_link_libraries(hostile_bench PRIVATE vl_convert vl_testsupport ZLIB::ZLIB vireloop_strict_warnings)
endif()
