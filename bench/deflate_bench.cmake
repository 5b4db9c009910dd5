# Compression benchmark of the optimal-parsing encoder against zlib level 9,
# libdeflate level 12 and Zopfli over the shared payloads.
find_path(LIBDEFLATE_INCLUDE_DIR libdeflate.h)
find_library(LIBDEFLATE_LIBRARY deflate)
add_executable(deflate_bench ${CMAKE_CURRENT_LIST_DIR}/deflate_bench.cpp)
target_link_libraries(deflate_bench PRIVATE vl_optdeflate ZLIB::ZLIB zopfli_system vireloop_strict_warnings)
target_compile_definitions(deflate_bench PRIVATE VIRELOOP_BENCH_DATA="${VIRELOOP_SHARED_DIR}/bench-data")
if(LIBDEFLATE_INCLUDE_DIR AND LIBDEFLATE_LIBRARY)
  target_include_directories(deflate_bench PRIVATE ${LIBDEFLATE_INCLUDE_DIR})
  target_link_libraries(deflate_bench PRIVATE ${LIBDEFLATE_LIBRARY})
  target_compile_definitions(deflate_bench PRIVATE VIRELOOP_HAVE_LIBDEFLATE=1)
endif()
