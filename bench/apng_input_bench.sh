#!/usr/bin/env bash
# The size benchmark of animated-PNG inputs: for each kind of the corpus that
# bench/make_apng_corpus.sh writes, the input bytes, Vireloop's output at
# each level, lossless animated WebP of the same frames, and the share of
# files made smaller; for the kinds made from the GIF corpus, Vireloop's own
# output at -O2 from the original GIF beside them. Prints a Markdown table
# (also kept in out/apng_input_bench.md).
#
#   bash bench/apng_input_bench.sh [LEVELS]     (default "1 2 3")
#
# The GIF corpus is out/bench-corpus (VIRELOOP_BENCH_CORPUS), the PNG corpus
# out/apng-corpus (VIRELOOP_APNG_CORPUS); both are made when absent. The
# build folder is build (VIRELOOP_BUILD). The WebP column needs ffmpeg with
# libwebp.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VIRELOOP_BUILD:-$here/build}"
gifs="${VIRELOOP_BENCH_CORPUS:-$here/out/bench-corpus}"
pngs="${VIRELOOP_APNG_CORPUS:-$here/out/apng-corpus}"
levels="${1:-1 2 3}"
jobs=$(( $(nproc) > 12 ? 6 : ($(nproc) + 1) / 2 ))

bash "$here/scripts/setup.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$jobs" --target vireloop-cli
cli="$build/src/cli/vireloop-cli"
[ -x "$cli" ] || cli="$(find "$build" -name vireloop-cli -type f -perm -u+x | head -1)"

if [ -z "$(find "$gifs/" -maxdepth 1 -name '*.gif' 2>/dev/null | head -1)" ]; then
    bash "$here/bench/make_corpus.sh" "$gifs.partial" >&2 && mv "$gifs.partial" "$gifs"
fi
if [ ! -d "$pngs/stickers" ]; then
    bash "$here/bench/make_apng_corpus.sh" "$gifs" "$pngs.partial" >&2 && mv "$pngs.partial" "$pngs"
fi
webp=0
case "$(ffmpeg -hide_banner -encoders 2>/dev/null)" in *libwebp_anim*) webp=1 ;; esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
size() { stat -c %s "$1" 2>/dev/null || echo 0; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b; else printf "-" }'; }

mkdir -p "$here/out"
{
header="| kind | files | input bytes |"
rule="|---|---:|---:|"
for l in $levels; do header+=" -O$l | -O$l / input |"; rule+="---:|---:|"; done
header+=" smaller at -O${levels##* } | WebP lossless | -O${levels##* } / WebP | -O2 from the GIF | -O2 / -O2 from the GIF |"
rule+="---:|---:|---:|---:|---:|"
echo "$header"
echo "$rule"
for kind in ffmpeg pillow stickers deep still; do
    files=("$pngs/$kind"/*.png)
    [ -e "${files[0]}" ] || continue
    n=${#files[@]}
    input=0
    for f in "${files[@]}"; do input=$((input + $(size "$f"))); done
    row="| $kind | $n | $input |"
    last=0 smaller=0
    for l in $levels; do
        out="$work/$kind-O$l"
        mkdir -p "$out"
        printf '%s\0' "${files[@]}" | xargs -0 -n 1 -P "$jobs" sh -c \
            '"$0" -q -f -O'"$l"' -o "$1/$(basename "$2")" "$2" 2>>"$1.err" || true' "$cli" "$out"
        total=0
        smaller=0
        for f in "${files[@]}"; do
            s=$(size "$out/$(basename "$f")")
            [ "$s" -gt 0 ] || s=$(size "$f") # not converted: counts as the input
            total=$((total + s))
            [ "$s" -lt "$(size "$f")" ] && smaller=$((smaller + 1))
        done
        last=$total
        row+=" $total | $(ratio "$total" "$input") |"
    done
    row+=" $smaller of $n |"
    if [ "$webp" = 1 ]; then
        w=0
        for f in "${files[@]}"; do
            ffmpeg -hide_banner -nostdin -v error -y -i "$f" -c:v libwebp_anim -lossless 1 \
                -compression_level 6 -loop 0 "$work/w.webp" 2>/dev/null || true
            w=$((w + $(size "$work/w.webp")))
            rm -f "$work/w.webp"
        done
        row+=" $w | $(ratio "$last" "$w") |"
    else
        row+=" - | - |"
    fi
    if [ "$kind" = ffmpeg ] || [ "$kind" = pillow ]; then
        out="$work/$kind-fromgif"
        mkdir -p "$out"
        g=0 p=0
        for f in "${files[@]}"; do
            n=$(basename "$f" .png)
            "$cli" -q -f -O2 -o "$out/$n.png" "$gifs/$n.gif" 2>/dev/null || true
            g=$((g + $(size "$out/$n.png")))
            p=$((p + $(size "$work/$kind-O2/$n.png")))
        done
        row+=" $g | $(ratio "$p" "$g") |"
    else
        row+=" - | - |"
    fi
    echo "$row"
done
} | tee "$here/out/apng_input_bench.md"
for e in "$work"/*.err; do
    [ -s "$e" ] && { echo "failures in $(basename "$e" .err):" >&2; sort -u "$e" | head -5 >&2; }
done
exit 0
