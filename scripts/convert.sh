#!/usr/bin/env bash
# Converts a GIF with the command-line tool, building it first when needed.
# Without arguments it converts the bundled sample into out/sample.png;
# otherwise the arguments go to vireloop-cli (see --help).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build"
bash "$here/scripts/setup.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --target vireloop-cli >/dev/null
cli="$build/src/cli/vireloop-cli"
if [ $# -eq 0 ]; then
  mkdir -p "$here/out"
  # -f: the sample's output of an earlier run is replaced.
  "$cli" -f -o "$here/out/sample.png" "$here/samples/sample.gif"
  echo "The APNG is in $here/out/sample.png"
else
  "$cli" "$@"
fi
