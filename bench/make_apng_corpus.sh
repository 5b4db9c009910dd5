#!/usr/bin/env bash
# Writes the animated-PNG corpus of the size benchmark into OUTDIR, one
# folder per kind, from the GIFs of GIFDIR (the GIF corpus that
# bench/make_corpus.sh writes):
#   ffmpeg/    each GIF as ffmpeg's APNG (-f apng)
#   pillow/    each GIF as Pillow's APNG (save_all), when Debian's python3-pil is there
#   stickers/  RGBA animations with partial alpha: soft shadows, anti-aliased
#              edges, fades (ffmpeg's generators and ImageMagick drawings)
#   deep/      16-bit animations (true 16-bit samples and 8-bit ones widened)
#   still/     single-frame PNGs: interlaced, indexed, RGB, RGBA
# The files are made on this machine and never committed; the same tool
# versions give the same files.
#
#   bash bench/make_apng_corpus.sh GIFDIR OUTDIR
#
# Needs ffmpeg and ImageMagick; stops before writing anything when one is
# missing. Pillow's kind is skipped, with a word, without python3-pil.
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 GIFDIR OUTDIR" >&2
    exit 2
fi
gifs=$1
out=$2

if command -v magick >/dev/null 2>&1; then im=(magick); else im=(convert); fi
missing=()
command -v ffmpeg >/dev/null 2>&1 || missing+=("ffmpeg (package ffmpeg)")
command -v "${im[0]}" >/dev/null 2>&1 || missing+=("ImageMagick's magick or convert (package imagemagick)")
if [ ${#missing[@]} -gt 0 ]; then
    echo "make_apng_corpus.sh: cannot make the corpus; missing:" >&2
    printf '  %s\n' "${missing[@]}" >&2
    exit 1
fi
if [ -z "$(find "$gifs/" -maxdepth 1 -name '*.gif' 2>/dev/null | head -1)" ]; then
    echo "make_apng_corpus.sh: no GIF in $gifs (make it with bench/make_corpus.sh)" >&2
    exit 1
fi

mkdir -p "$out"/{ffmpeg,pillow,stickers,deep,still}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ff=(ffmpeg -hide_banner -nostdin -v error -y)

echo "ffmpeg's APNGs ..."
for g in "$gifs"/*.gif; do
    n=$(basename "$g" .gif)
    "${ff[@]}" -i "$g" -f apng -plays 0 "$out/ffmpeg/$n.png" || echo "  ffmpeg could not write $n" >&2
done

# Debian's Python, not one of the user's, so that python3-pil is the one found.
if /usr/bin/python3 -c 'import PIL' 2>/dev/null; then
    echo "Pillow's APNGs ..."
    /usr/bin/python3 - "$gifs" "$out/pillow" <<'EOF'
import pathlib, sys
from PIL import Image
src, dst = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
for g in sorted(src.glob("*.gif")):
    try:
        with Image.open(g) as im:
            im.save(dst / (g.stem + ".png"), format="PNG", save_all=True)
    except Exception as e:  # a GIF Pillow cannot read is left out
        print("  Pillow could not write", g.stem, e, file=sys.stderr)
EOF
else
    echo "make_apng_corpus.sh: no python3-pil (apt-get install python3-pil): Pillow's kind is left out" >&2
fi

echo "stickers with partial alpha ..."
# sticker NAME SIZE SECONDS RATE GEQ: an RGBA animation from ffmpeg's geq.
sticker() {
    "${ff[@]}" -f lavfi -i "color=c=black@0:s=$2:r=$4:d=$3,format=rgba,geq=$5" \
        -pix_fmt rgba -f apng -plays 0 "$out/stickers/$1.png"
}
sticker soft-dot-96 96x96 2 15 \
    "r='255':g='140+90*sin(T*3)':b='40':a='clip(255-(hypot(X-48-24*cos(T*3),Y-48-24*sin(T*3))-16)*24,0,255)'"
sticker glow-ring-128 128x128 2 12 \
    "r='80':g='200':b='255':a='clip(255-abs(hypot(X-64,Y-64)-30-8*sin(T*4))*18,0,255)'"
sticker shadow-ball-160 160x120 3 10 \
    "r='if(lt(hypot(X-40-T*25,Y-50),20),230,0)':g='if(lt(hypot(X-40-T*25,Y-50),20),60,0)':b='if(lt(hypot(X-40-T*25,Y-50),20),60,0)':a='if(lt(hypot(X-40-T*25,Y-50),20),255,clip(120-hypot(X-46-T*25,Y-58)*5,0,255))'"
"${ff[@]}" -f lavfi -i "testsrc2=s=160x120:r=10:d=3,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='clip(255*T/3,0,255)'" \
    -pix_fmt rgba -f apng -plays 0 "$out/stickers/fade-in-160.png"
# An emoji-like face, anti-aliased by ImageMagick, turning on the spot with
# a soft drop shadow: frames drawn one by one, put together by ffmpeg.
for i in $(seq 0 15); do
    "${im[@]}" -size 72x72 xc:none -fill '#f7c52b' -stroke '#a06a00' -strokewidth 2 \
        -draw "circle 36,36 36,8" -fill '#3a2200' -stroke none \
        -draw "ellipse 26,30 4,6 0,360" -draw "ellipse 46,30 4,6 0,360" \
        -fill none -stroke '#3a2200' -strokewidth 3 -draw "arc 20,30 52,54 20,160" \
        -background none -rotate $((i * 360 / 16)) -gravity center -extent 72x72 \
        \( +clone -background black -shadow 60x3+3+3 \) +swap -background none -layers merge +repage \
        -gravity center -extent 84x84 "PNG32:$work/face-$(printf %02d "$i").png"
done
"${ff[@]}" -framerate 12 -i "$work/face-%02d.png" -pix_fmt rgba -f apng -plays 0 "$out/stickers/emoji-face-84.png"

echo "16-bit animations ..."
"${ff[@]}" -f lavfi -i "gradients=s=128x96:r=10:d=2:speed=0.05" -pix_fmt rgb48be -f apng -plays 0 "$out/deep/gradients-rgb48.png"
"${ff[@]}" -i "$out/stickers/soft-dot-96.png" -pix_fmt rgba64be -f apng -plays 0 "$out/deep/soft-dot-rgba64.png"

echo "single frames ..."
"${ff[@]}" -f lavfi -i "testsrc2=s=320x240:r=1:d=1" -frames:v 1 "$work/still.png"
"${im[@]}" "$work/still.png" -interlace PNG "PNG24:$out/still/testsrc2-interlaced.png"
"${im[@]}" "$work/still.png" -colors 200 "PNG8:$out/still/testsrc2-indexed.png"
"${im[@]}" "$work/still.png" "PNG24:$out/still/testsrc2-rgb.png"
"${im[@]}" "$work/face-03.png" "PNG32:$out/still/emoji-face-rgba.png"
"${im[@]}" "$work/face-03.png" -interlace PNG "PNG32:$out/still/emoji-face-rgba-interlaced.png"

find "$out" -name '*.png' | wc -l | xargs echo "files:"
