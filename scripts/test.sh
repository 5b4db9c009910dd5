#!/usr/bin/env bash
# Builds everything and runs every test. With --sanitize, the same tests are
# built and run under AddressSanitizer and UndefinedBehaviorSanitizer in a
# second build folder. The normal build also builds the Python module and
# runs its tests with Debian's pytest, and then the WebAssembly builds with
# the JavaScript package's Node tests and the web page in headless Chromium
# (scripts/web.sh, which installs what it needs).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc 2>/dev/null || echo 2)"

if [ "${1:-}" = "--sanitize" ]; then
  build="$here/build-sanitize"
  bash "$here/scripts/setup.sh" "$build" -DCMAKE_BUILD_TYPE=Debug -DVIRELOOP_SANITIZE=ON \
       -DVIRELOOP_BUILD_BENCH=OFF -DVIRELOOP_WERROR=ON
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:halt_on_error=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
else
  build="$here/build"
  VIRELOOP_EXTRA_PACKAGES="python3-dev python3-pybind11 pybind11-dev python3-pytest" \
    bash "$here/scripts/setup.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIRELOOP_WERROR=ON
  grep -qx 'VIRELOOP_BUILD_PYTHON:BOOL=ON' "$build/CMakeCache.txt" || cmake "$build" -DVIRELOOP_BUILD_PYTHON=ON >/dev/null
fi
# Both builds have the hooks that let tests damage an output on purpose;
# unused, they change nothing. An existing build folder gets them too.
grep -qx 'VIRELOOP_TEST_HOOKS:BOOL=ON' "$build/CMakeCache.txt" || cmake "$build" -DVIRELOOP_TEST_HOOKS=ON >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
if [ "${1:-}" != "--sanitize" ]; then
  bash "$here/scripts/web.sh" --test
  bash "$here/scripts/web.sh" --browser-test
fi
