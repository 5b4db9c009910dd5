# The WebAssembly build, included by the top-level CMakeLists.txt in place of
# the native one when VIRELOOP_BUILD_WEB is on (configured with emcmake; see
# scripts/web.sh). zlib, libdeflate and Zopfli are compiled here from the
# unpacked Debian source packages given below, the versions the native build
# links, since the output's bytes depend on them; then the core and the
# library, and the module web/wasm/vireloop_wasm.cpp over the library.
set(VIRELOOP_WEB_ZLIB "" CACHE PATH "The unpacked source package of zlib")
set(VIRELOOP_WEB_LIBDEFLATE "" CACHE PATH "The unpacked source package of libdeflate")
set(VIRELOOP_WEB_ZOPFLI "" CACHE PATH "The unpacked source package of Zopfli")
option(VIRELOOP_WEB_THREADS "Build the WebAssembly module with threads (needs a cross-origin isolated page)" OFF)
foreach(dir VIRELOOP_WEB_ZLIB VIRELOOP_WEB_LIBDEFLATE VIRELOOP_WEB_ZOPFLI)
  if(NOT IS_DIRECTORY "${${dir}}")
    message(FATAL_ERROR "${dir} must name an unpacked source folder (scripts/web.sh fetches them)")
  endif()
endforeach()

# -O2 for the code and -Oz for the module's final passes keep the wasm and
# its JavaScript within 600 KB at about the speed of -O3.
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG")
if(VIRELOOP_WEB_THREADS)
  add_compile_options(-pthread)
  add_link_options(-pthread)
endif()
add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include ${PROJECT_SOURCE_DIR}/web/wasm/rename_flags.h>")
# Exceptions carry the core's failures (memory above all): WebAssembly's own.
add_compile_options(-fwasm-exceptions)
add_link_options(-fwasm-exceptions)
find_package(Threads REQUIRED)

set(zlib_sources adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate
    inftrees trees uncompr zutil)
list(TRANSFORM zlib_sources PREPEND ${VIRELOOP_WEB_ZLIB}/)
list(TRANSFORM zlib_sources APPEND .c)
add_library(web_zlib STATIC ${zlib_sources})
target_include_directories(web_zlib SYSTEM PUBLIC ${VIRELOOP_WEB_ZLIB})
target_compile_definitions(web_zlib PRIVATE HAVE_UNISTD_H)
add_library(ZLIB::ZLIB ALIAS web_zlib)

file(GLOB libdeflate_sources ${VIRELOOP_WEB_LIBDEFLATE}/lib/*.c)
add_library(web_libdeflate STATIC ${libdeflate_sources})
target_include_directories(web_libdeflate SYSTEM PUBLIC ${VIRELOOP_WEB_LIBDEFLATE})
add_library(PkgConfig::LIBDEFLATE ALIAS web_libdeflate)

file(GLOB zopfli_sources ${VIRELOOP_WEB_ZOPFLI}/src/zopfli/*.c)
list(FILTER zopfli_sources EXCLUDE REGEX "zopfli_bin\\.c$")
add_library(web_zopfli STATIC ${zopfli_sources})
target_include_directories(web_zopfli SYSTEM PUBLIC ${VIRELOOP_WEB_ZOPFLI}/src ${VIRELOOP_WEB_ZOPFLI}/src/zopfli)
add_library(zopfli_system ALIAS web_zopfli)

# Nothing of this build is installed: the package and the page take its files.
set(CMAKE_SKIP_INSTALL_RULES ON)
add_subdirectory(src/optdeflate)
add_subdirectory(src/gif)
add_subdirectory(src/png)
add_subdirectory(src/safe_file)
add_subdirectory(src/apng)
add_subdirectory(src/convert)
add_subdirectory(src/vireloop)

add_subdirectory(web/wasm)
