#!/usr/bin/env bash
# Writes the size benchmark's corpus of animated GIFs into OUTDIR (about 70
# files, about 10 MB): ffmpeg's generated sources palettised in several ways,
# gifsicle -O3 variants of some, ImageMagick animations with each disposal,
# grey ramps, files whose local colour tables force RGB, and small spinners.
# The files are made on this machine and never committed; the same tool
# versions give the same files.
#
#   bash bench/make_corpus.sh OUTDIR
#
# Needs ffmpeg, gifsicle and ImageMagick (Debian: apt-get install ffmpeg
# gifsicle imagemagick); stops before writing anything when one is missing.
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 OUTDIR" >&2
    exit 2
fi
out=$1

# ImageMagick 7 is "magick", 6 is "convert".
if command -v magick >/dev/null 2>&1; then im=(magick); else im=(convert); fi
missing=()
command -v ffmpeg >/dev/null 2>&1 || missing+=("ffmpeg (package ffmpeg)")
command -v gifsicle >/dev/null 2>&1 || missing+=("gifsicle (package gifsicle)")
command -v "${im[0]}" >/dev/null 2>&1 || missing+=("ImageMagick's magick or convert (package imagemagick)")
if [ ${#missing[@]} -gt 0 ]; then
    echo "make_corpus.sh: cannot make the corpus; missing:" >&2
    printf '  %s\n' "${missing[@]}" >&2
    exit 1
fi

mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# palettised NAME SOURCE FRAMES PALETTEGEN PALETTEUSE: FRAMES frames of the
# lavfi SOURCE through palettegen and paletteuse with those options.
palettised() {
    local name=$1 source=$2 frames=$3 gen=$4 use=$5
    ffmpeg -hide_banner -nostdin -v error -y -f lavfi -i "$source,trim=end_frame=$frames" \
        -vf "split[a][b];[a]palettegen=$gen[p];[b][p]paletteuse=$use" -loop 0 "$out/$name.gif"
}

echo "ffmpeg sources ..."
palettised testsrc2-320x240-30      "testsrc2=size=320x240:rate=10" 30 "stats_mode=diff" "dither=bayer:diff_mode=rectangle"
palettised testsrc2-640x480-12      "testsrc2=size=640x480:rate=10" 12 "stats_mode=full" "dither=sierra2_4a"
palettised testsrc2-1280x720-4      "testsrc2=size=1280x720:rate=5" 4 "stats_mode=diff" "dither=none:diff_mode=rectangle"
palettised testsrc2-160x120-100     "testsrc2=size=160x120:rate=25" 100 "stats_mode=diff" "dither=none:diff_mode=rectangle"
palettised testsrc2-64x64-300       "testsrc2=size=64x64:rate=30" 300 "max_colors=64" "dither=bayer:bayer_scale=3"
palettised testsrc2-1x500-20        "testsrc2=size=64x500:rate=10,format=rgb24,crop=1:500:20:0" 20 "stats_mode=full" "dither=none"
palettised testsrc2-500x1-20        "testsrc2=size=500x64:rate=10,format=rgb24,crop=500:1:0:20" 20 "stats_mode=full" "dither=none"
palettised testsrc2-400x300-1       "testsrc2=size=400x300:rate=1" 1 "stats_mode=full" "dither=floyd_steinberg"
palettised mandelbrot-320x240-20    "mandelbrot=size=320x240:rate=10" 20 "stats_mode=diff" "dither=none:diff_mode=rectangle"
palettised mandelbrot-640x360-5     "mandelbrot=size=640x360:rate=10" 5 "stats_mode=full" "dither=sierra2_4a"
palettised mandelbrot-128x128-1     "mandelbrot=size=128x128:rate=1" 1 "max_colors=32" "dither=bayer"
palettised mandelbrot-200x150-60-16 "mandelbrot=size=200x150:rate=25" 60 "max_colors=16" "dither=none:diff_mode=rectangle"
palettised life-200x200-100         "life=size=200x200:rate=10:mold=0" 100 "stats_mode=full" "dither=none"
palettised life-300x200-30-mold     "life=size=300x200:rate=10:mold=20:life_color=#ffcc00:death_color=#102040:mold_color=#804020" 30 "stats_mode=diff" "dither=bayer:diff_mode=rectangle"
palettised life-64x64-300           "life=size=64x64:rate=25:mold=5" 300 "max_colors=8" "dither=none"
palettised life-320x240-60-single   "life=size=320x240:rate=10:mold=30" 60 "stats_mode=single" "new=1:dither=none"
palettised cellauto-320x240-60      "cellauto=size=320x240:rate=25:rule=110" 60 "stats_mode=full" "dither=none"
palettised cellauto-640x200-15      "cellauto=size=640x200:rate=10:rule=30" 15 "max_colors=4" "dither=none"
palettised cellauto-1x500-50        "cellauto=size=1x500:rate=10:rule=90:random_fill_ratio=0.5" 50 "max_colors=4" "dither=none"
palettised cellauto-100x100-200-scroll "cellauto=size=100x100:rate=25:rule=18:scroll=1" 200 "max_colors=4" "dither=none:diff_mode=rectangle"
palettised gradients-320x240-20     "gradients=size=320x240:rate=10:speed=0.05,format=rgb24" 20 "stats_mode=diff" "dither=bayer:diff_mode=rectangle"
palettised gradients-640x360-8      "gradients=size=640x360:rate=10:nb_colors=4:speed=0.1,format=rgb24" 8 "stats_mode=full" "dither=sierra2_4a"
palettised gradients-1280x720-2     "gradients=size=1280x720:rate=5:nb_colors=3,format=rgb24" 2 "stats_mode=full" "dither=none"
palettised gradients-160x90-100     "gradients=size=160x90:rate=25:nb_colors=2:speed=0.02,format=rgb24" 100 "max_colors=64" "dither=none:diff_mode=rectangle"
palettised gradients-240x180-20-single "gradients=size=240x180:rate=10:nb_colors=5:speed=0.2,format=rgb24" 20 "stats_mode=single" "new=1:dither=bayer"
palettised smptebars-320x240-1      "smptebars=size=320x240:rate=1" 1 "stats_mode=full" "dither=none"
palettised smptebars-640x480-10     "smptebars=size=640x480:rate=10" 10 "stats_mode=full" "dither=none"
palettised smptehdbars-1280x720-3   "smptehdbars=size=1280x720:rate=5" 3 "stats_mode=full" "dither=none"
palettised smptebars-1x500-5        "smptebars=size=64x500:rate=5,format=rgb24,crop=1:500:10:0" 5 "stats_mode=full" "dither=none"
palettised smptebars-320x240-30-still "smptebars=size=320x240:rate=10" 30 "stats_mode=full" "dither=none"
palettised testsrc2-32x32-24        "testsrc2=size=32x32:rate=10" 24 "max_colors=16" "dither=none"
palettised life-48x48-50-2colours   "life=size=48x48:rate=10:mold=0" 50 "max_colors=4" "dither=none:diff_mode=rectangle"
palettised mandelbrot-96x64-12      "mandelbrot=size=96x64:rate=10" 12 "max_colors=128" "dither=bayer:diff_mode=rectangle"
palettised cellauto-256x16-40       "cellauto=size=256x16:rate=10:rule=150" 40 "max_colors=4" "dither=none"
palettised gradients-1280x720-1     "gradients=size=1280x720:rate=1:nb_colors=2,format=rgb24" 1 "max_colors=32" "dither=bayer"

# Video-like sources moving over a static scene: a testsrc2 overlaid on
# bars, and a mandelbrot zoom scaled down (every pixel changes).
ffmpeg -hide_banner -nostdin -v error -y -f lavfi -i "smptebars=size=480x270:rate=25,trim=end_frame=50" \
    -f lavfi -i "testsrc2=size=120x90:rate=25,trim=end_frame=50" \
    -filter_complex "[0][1]overlay=x='t*200':y=90,split[a][b];[a]palettegen=stats_mode=diff[p];[b][p]paletteuse=dither=none:diff_mode=rectangle" \
    -loop 0 "$out/overlay-480x270-50.gif"
palettised mandelbrot-480x270-40-video "mandelbrot=size=480x270:rate=25,scale=240:136" 40 "stats_mode=full" "dither=floyd_steinberg"

echo "gifsicle -O3 variants ..."
for f in testsrc2-320x240-30 mandelbrot-320x240-20 life-200x200-100 cellauto-320x240-60 gradients-320x240-20 \
         smptebars-640x480-10 life-320x240-60-single overlay-480x270-50; do
    gifsicle -O3 "$out/$f.gif" -o "$out/$f-gifsicle-O3.gif"
done
gifsicle -O3 --colors 16 "$out/testsrc2-160x120-100.gif" -o "$out/testsrc2-160x120-100-gifsicle-16.gif"

echo "ImageMagick disposals ..."
# A backdrop and a soft sprite (binary transparency after quantising) moving
# over it in sub-rectangles, with each disposal method.
for d in Undefined None Background Previous; do
    args=(-loop 0 -delay 8 -dispose None -size 160x120 gradient:navy-gold)
    for k in $(seq 0 14); do
        args+=(-dispose "$d" "(" -size 40x40 radial-gradient:red-none -repage "+$((k * 8))+$((20 + (k % 5) * 10))" ")")
    done
    "${im[@]}" "${args[@]}" "$out/im-dispose-$(echo "$d" | tr A-Z a-z).gif"
done
# Whole frames of a rotating pattern, optimised by ImageMagick itself.
args=(-loop 0 -delay 6)
for k in $(seq 0 23); do
    args+=("(" -size 120x120 xc:white -fill "hsl($((k * 15)),80%,50%)" -draw "translate 60,60 rotate $((k * 15)) rectangle -40,-10 40,10" ")")
done
"${im[@]}" "${args[@]}" -layers Optimize "$out/im-rotate-optimize.gif"
"${im[@]}" "${args[@]}" -layers OptimizeTransparency "$out/im-rotate-transparency.gif"

echo "grey ramps ..."
# A horizontal ramp of exactly LEVELS greys, scrolling: plain PGM frames, and
# a palette of every level (ImageMagick's GIF writer would keep 64 of them).
for levels in 64 128 200 256; do
    for k in $(seq 0 15); do
        awk -v n="$levels" -v k="$k" 'BEGIN {
            w = 512; h = 64; printf "P2\n%d %d\n255\n", w, h
            for (y = 0; y < h; y++) {
                for (x = 0; x < w; x++) printf "%d ", int(int(((x + k * 32 + y / 8) % w) * n / w) * 255 / (n - 1) + 0.5)
                printf "\n"
            }
        }' > "$work/ramp-$k.pgm"
    done
    ffmpeg -hide_banner -nostdin -v error -y -framerate 20 -i "$work/ramp-%d.pgm" \
        -vf "split[a][b];[a]palettegen=max_colors=256:reserve_transparent=0[p];[b][p]paletteuse=dither=none" \
        -loop 0 "$out/grey-ramp-$levels.gif"
done
palettised grey-mandelbrot-256 "mandelbrot=size=256x192:rate=10,format=gray" 20 "stats_mode=full" "dither=none"

echo "local colour tables that force RGB ..."
# Every frame with its own 256-colour table: together far more than 256
# colours, so the output is RGB.
palettised rgb-testsrc2-320x240-20-local "testsrc2=size=320x240:rate=10" 20 "stats_mode=single" "new=1:dither=bayer"
palettised rgb-mandelbrot-240x180-15-local "mandelbrot=size=240x180:rate=10" 15 "stats_mode=single" "new=1:dither=none"
palettised rgb-gradients-200x200-30-local "gradients=size=200x200:rate=10:nb_colors=6:speed=0.1,format=rgb24" 30 "stats_mode=single" "new=1:dither=sierra2_4a"
# Two palettised clips joined by gifsicle: a local table per clip.
palettised part-a "testsrc2=size=200x150:rate=10" 10 "stats_mode=full" "dither=none"
palettised part-b "mandelbrot=size=200x150:rate=10" 10 "stats_mode=full" "dither=none"
gifsicle --loopcount=forever "$out/part-a.gif" "$out/part-b.gif" -o "$out/rgb-joined-local.gif"
rm "$out/part-a.gif" "$out/part-b.gif"

echo "spinners ..."
# 16 x 16, 12 frames: a dark spoke turning over fading ones.
spinner() {
    local name=$1 background=$2 dispose=$3 shades=$4
    local args=(-loop 0 -delay 8 -dispose "$dispose")
    for k in $(seq 0 11); do
        local draw=()
        for j in $(seq 0 $((shades - 1))); do
            local grey=$((40 + j * 180 / shades)) a=$(((k - j) * 30))
            draw+=(-fill "rgb($grey,$grey,$grey)" -draw "translate 8,8 rotate $a rectangle -1,-7 1,-3")
        done
        args+=("(" -size 16x16 "xc:$background" "${draw[@]}" ")")
    done
    "${im[@]}" "${args[@]}" "$out/spinner-$name.gif"
}
spinner opaque white None 1
spinner shaded white None 6
spinner transparent none Background 1
spinner transparent-shaded none Background 4
spinner previous none Previous 3
spinner none-kept none None 2
spinner undefined-opaque "#ddeeff" Undefined 5

count=$(find "$out" -maxdepth 1 -name '*.gif' | wc -l)
echo "corpus in $out: $count files, $(du -sh "$out" | cut -f1)"
