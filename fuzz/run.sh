#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs each for
# SECONDS (default 60) on all cores.
#   fuzz/run.sh [SECONDS] [TARGET...]      targets: fuzz_conversion fuzz_deflate fuzz_png
# The corpus of each target grows in fuzz/corpus/<target> (gitignored, seeded
# by make_seeds on first use); crashes, leaks and timeouts land in
# fuzz/findings/. Each target's last status line (execs, cov:) is printed at
# the end, and the exit status is non-zero when a run left a finding.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
seconds="${1:-60}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_conversion fuzz_deflate fuzz_png)
jobs="$(nproc 2>/dev/null || echo 2)"
build="${VIRELOOP_FUZZ_BUILD:-$root/build-fuzz}"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVIRELOOP_BUILD_FUZZ=ON -DVIRELOOP_BUILD_APP=OFF -DVIRELOOP_BUILD_BENCH=OFF -DVIRELOOP_BUILD_TESTS=ON \
  -DVIRELOOP_TEST_DIRS=support >/dev/null
cmake --build "$build" -j "$jobs" --target make_seeds "${targets[@]}"

mkdir -p "$here/findings"
status=0
summary=()
for target in "${targets[@]}"; do
  corpus="$here/corpus/$target"
  if [ ! -d "$corpus" ] || [ -z "$(ls -A "$corpus")" ]; then
    "$build/fuzz/make_seeds" "$build/seeds"
    mkdir -p "$corpus"
    cp "$build/seeds/$target/"* "$corpus/"
  fi
  log="$build/$target.log"
  before="$(ls "$here/findings" | wc -l)"
  echo "== $target: $seconds s on $jobs workers"
  # -fork restarts a worker after a crash and keeps going; every worker
  # merges what it found into the shared corpus.
  # Regression inputs join the corpus; their folder exists only once a
  # finding has been kept (git does not keep empty folders).
  regressions=()
  [ -d "$root/tests/fuzz_replay/regressions/$target" ] && regressions=("$root/tests/fuzz_replay/regressions/$target")
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    "$build/fuzz/$target" "$corpus" "${regressions[@]}" \
      -fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
      -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=65536 \
      -artifact_prefix="$here/findings/$target-" -print_final_stats=1 >"$log" 2>&1 || true
  after="$(ls "$here/findings" | wc -l)"
  line="$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)"
  summary+=("$target: ${line:-no status line, see $log}; findings: $((after - before))")
  [ "$after" -eq "$before" ] || status=1
  [ -n "$line" ] || status=1 # the fuzzer did not run
done
printf '%s\n' "${summary[@]}"
exit "$status"
