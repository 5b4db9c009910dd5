#!/bin/sh
# Takes the screenshot of the main window used in the documentation:
#   scripts/screenshot.sh [BUILD_DIR]   (default: build)
# Runs the program on a virtual X display (Xvfb :99) with an input path on
# its command line; the program grabs its own window once it is shown and
# writes docs/screenshot.png.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
app=$build/src/app/vireloop
[ -x "$app" ] || { echo "no $app; build the vireloop target first" >&2; exit 1; }

display=${SCREENSHOT_DISPLAY:-:99}   # another free display number if :99 is taken
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true' EXIT
sleep 1

mkdir -p "$root/docs"
DISPLAY=$display QT_QPA_PLATFORM=xcb VIRELOOP_SCREENSHOT="$root/docs/screenshot.png" \
    "$app" /home/me/Pictures/loop.gif
echo "wrote $root/docs/screenshot.png"
