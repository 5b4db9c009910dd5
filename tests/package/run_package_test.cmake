# Run by CTest with cmake -P; see CMakeLists.txt beside it for the variables.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    string(JOIN " " command ${ARGN})
    message(FATAL_ERROR "${command}\nfailed (${status}):\n${out}")
  endif()
endfunction()

set(prefix ${WORK_DIR}/prefix)
set(consumer ${WORK_DIR}/consumer)
set(out ${WORK_DIR}/out)
set(tmp ${WORK_DIR}/tmp)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${out} ${tmp})

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
set(installed include/vireloop/vireloop.h lib/cmake/Vireloop/VireloopConfig.cmake
    lib/cmake/Vireloop/VireloopConfigVersion.cmake lib/cmake/Vireloop/VireloopTargets.cmake bin/vireloop-cli
    share/man/man1/vireloop-cli.1.gz share/bash-completion/completions/vireloop-cli
    share/zsh/vendor-completions/_vireloop-cli share/fish/vendor_completions.d/vireloop-cli.fish
    share/doc/vireloop/copyright share/doc/vireloop/changelog.gz)
if(WITH_APP)
  list(APPEND installed bin/vireloop share/man/man1/vireloop.1.gz share/applications/vireloop.desktop
       share/icons/hicolor/scalable/apps/vireloop.svg)
  foreach(size 16 32 48 64 128 256)
    list(APPEND installed share/icons/hicolor/${size}x${size}/apps/vireloop.png)
  endforeach()
endif()
foreach(f ${installed})
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "cmake --install did not install ${f}")
  endif()
endforeach()

# Only the prefix: no package registry, no system copy.
run(${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${consumer} -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
    -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF
    -DCMAKE_CXX_FLAGS=${COMPILE_FLAGS} -DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}
    -DCONSUMER_WERROR=${WERROR} -DEXPECTED_VERSION=${VERSION})
file(STRINGS ${consumer}/CMakeCache.txt found REGEX "^Vireloop_DIR:")
if(NOT found STREQUAL "Vireloop_DIR:PATH=${prefix}/lib/cmake/Vireloop")
  message(FATAL_ERROR "the package was found elsewhere: ${found}")
endif()
run(${CMAKE_COMMAND} --build ${consumer})

# Temporary files of memory input and output go to TMPDIR and must be gone
# afterwards, also after the failures the program provokes.
run(${CMAKE_COMMAND} -E env TMPDIR=${tmp} ${consumer}/vireloop_consumer ${SAMPLE} ${out})
file(GLOB left LIST_DIRECTORIES true ${tmp}/* ${tmp}/.*)
if(left)
  message(FATAL_ERROR "temporary files left behind: ${left}")
endif()

# The library's default settings give the command-line tool's bytes.
run(${prefix}/bin/vireloop-cli -q -o ${out}/cli.png ${SAMPLE})
run(${CMAKE_COMMAND} -E compare_files ${out}/file.png ${out}/cli.png)
