#!/usr/bin/env bash
# Builds the size benchmark, makes its corpus when absent and prints the
# Markdown table (also kept in out/size_bench.md).
#
#   bash bench/size_bench.sh [size_bench options: -j JOBS, --no-ablation, --no-level3]
#
# The corpus goes to out/bench-corpus (VIRELOOP_BENCH_CORPUS names another
# folder); making it needs ffmpeg, gifsicle and ImageMagick. The comparison
# rows need gifsicle, gif2webp (package webp) and ffmpeg. Without them the
# benchmark still runs over the shared suite and the generated kinds, and
# says what is missing. The build folder is build (VIRELOOP_BUILD).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VIRELOOP_BUILD:-$here/build}"
corpus="${VIRELOOP_BENCH_CORPUS:-$here/out/bench-corpus}"
jobs=$(( $(nproc) > 12 ? 6 : ($(nproc) + 1) / 2 ))

bash "$here/scripts/setup.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
if ! grep -Eq '^CMAKE_BUILD_TYPE:STRING=(Release|RelWithDebInfo)$' "$build/CMakeCache.txt"; then
    echo "size_bench.sh: $build is not an optimised build; its CPU times mean little" >&2
fi
cmake --build "$build" -j "$jobs" --target size_bench

args=()
if [ -n "$(find "$corpus/" -maxdepth 1 -name '*.gif' 2>/dev/null | head -1)" ]; then
    args+=("$corpus")
elif bash "$here/bench/make_corpus.sh" "$corpus.partial" >&2; then
    mv "$corpus.partial" "$corpus"
    args+=("$corpus")
else
    rm -rf "$corpus.partial"
    echo "size_bench.sh: no benchmark corpus; measuring the shared suite and the generated kinds only" >&2
fi

mkdir -p "$here/out"
"$build/bench/size_bench" -j "$jobs" "$@" "${args[@]}" | tee "$here/out/size_bench.md"
