#!/bin/sh
# Takes the pictures of the desktop program used in the documentation:
#   scripts/screenshot.sh [BUILD_DIR]   (default: build)
# Runs the program on a virtual X display (Xvfb :99, Debian package xvfb),
# where it grabs its own windows and writes
#   docs/screenshot.png           the main window with an input path, as it opens
#   docs/screenshot-list.png      the main window after converting three files
#   docs/screenshot-settings.png  the settings dialog
# The program's remembered settings are kept in a folder of their own, so that
# the pictures show the defaults and the user's settings stay untouched.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
app=$build/src/app/vireloop
[ -x "$app" ] || { echo "no $app; build the vireloop target first" >&2; exit 1; }

display=${SCREENSHOT_DISPLAY:-:99}   # another free display number if :99 is taken
work=/tmp/vireloop-screenshots   # its paths show in a picture
rm -rf "$work"
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; rm -rf "$work"' EXIT
sleep 1

shoot() { # PICTURE SUBJECT [ARGUMENTS...]
    picture=$1 subject=$2
    shift 2
    DISPLAY=$display QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME=$work/config \
        VIRELOOP_SCREENSHOT="$root/docs/$picture" VIRELOOP_SCREENSHOT_OF=$subject "$app" "$@"
    echo "wrote $root/docs/$picture"
}

mkdir -p "$root/docs" "$work/Pictures"
shoot screenshot.png window /home/me/Pictures/loop.gif

# Three animations to convert: from the shared GIF test suite when it is
# there, else the bundled sample under three names.
suite=$root/../shared/corpus/gif-test-suite
i=0
for name in loop spinner banner; do
    i=$((i + 1))
    source=$root/samples/sample.gif
    case $i in
    1) [ -f "$suite/animated_loop.gif" ] && source=$suite/animated_loop.gif ;;
    2) [ -f "$suite/animated_transparent_frame_restorebackground_loop.gif" ] &&
           source=$suite/animated_transparent_frame_restorebackground_loop.gif ;;
    esac
    cp "$source" "$work/Pictures/$name.gif"
done
shoot screenshot-list.png converted -qwindowgeometry 640x300 \
    "$work/Pictures/loop.gif" "$work/Pictures/spinner.gif" "$work/Pictures/banner.gif"
shoot screenshot-settings.png settings
