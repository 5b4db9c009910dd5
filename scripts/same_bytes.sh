#!/usr/bin/env bash
# Checks that a change of the code changed no output byte: builds
# vireloop-cli at a base commit (default: main's merge base with HEAD) and
# at the working tree, converts the bundled sample, the shared GIF suite and
# every generated animation kind with each method, level and output option,
# and compares each pair of outputs with cmp.
#   bash scripts/same_bytes.sh [BASE]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
base="${1:-$(git -C "$here" merge-base main HEAD)}"
work="$(mktemp -d)"
trap 'git -C "$here" worktree remove --force "$work/base-src" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
jobs="$(nproc 2>/dev/null || echo 2)"

build() { # source folder, build folder, targets
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$2" -j "$jobs" --target "${@:3}" >/dev/null
}
git -C "$here" worktree add --detach "$work/base-src" "$base" >/dev/null 2>&1
build "$work/base-src" "$work/base-build" vireloop-cli
build "$here" "$work/new-build" vireloop-cli write_animation_kinds

inputs="$work/inputs"
mkdir -p "$inputs"
cp "$here/samples/"*.gif "$inputs/"
if [ -d "$here/../shared/corpus" ]; then
  find "$here/../shared/corpus" -name '*.gif' -exec cp {} "$inputs/" \;
fi
"$work/new-build/tests/support/write_animation_kinds" "$inputs"

settings=("-O1" "-O2" "-O3" "-m zlib" "-m zopfli -i 2" "-m libdeflate" "-O2 --merge-frames" "--keep-palette"
          "-O2 --keep-palette" "-i 1")
compared=0 differ=0
for s in "${settings[@]}"; do
  for gif in "$inputs"/*.gif; do
    name="$(basename "$gif" .gif)"
    for side in base new; do
      # shellcheck disable=SC2086
      "$work/$side-build/src/cli/vireloop-cli" -q -f $s -o "$work/$side.png" "$gif" || echo "failed" > "$work/$side.png"
    done
    compared=$((compared + 1))
    if ! cmp -s "$work/base.png" "$work/new.png"; then
      differ=$((differ + 1))
      echo "differs: $name with $s"
    fi
  done
done
echo "$compared outputs compared with $(git -C "$here" rev-parse --short "$base"): $differ differ"
[ "$differ" -eq 0 ]
