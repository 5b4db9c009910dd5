#!/usr/bin/env bash
# Builds the Python module for Debian's /usr/bin/python3 and installs it with
# a CMake install into that Python's site folder below /usr/local
# (/usr/local/lib/python3.X/dist-packages/vireloop, with a copy of the
# library beside the module), using Debian's packages only. Then imports it
# from elsewhere as a check.
#   bash scripts/python.sh [--no-install]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build-python"
python=/usr/bin/python3

VIRELOOP_EXTRA_PACKAGES="python3-dev python3-pybind11 pybind11-dev python3-pytest" \
  bash "$here/scripts/setup.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DVIRELOOP_WERROR=ON \
  -DVIRELOOP_BUILD_PYTHON=ON -DVIRELOOP_PYTHON="$python" \
  -DVIRELOOP_BUILD_APP=OFF -DVIRELOOP_BUILD_TESTS=OFF -DVIRELOOP_BUILD_BENCH=OFF
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target vireloop_python
[ "${1:-}" = "--no-install" ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo cmake --install "$build" --component python --strip
# The installed copy, not the build folder's.
(cd / && "$python" -c 'import vireloop; print("vireloop", vireloop.__version__, "in", vireloop.__path__[0])')
