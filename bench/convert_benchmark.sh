#!/usr/bin/env bash
# Conversion speed and memory: a 60-second 1280x720 H.264/AAC clip becomes a PAL
# DVD folder (DVD structures included), timed against "ffmpeg -target pal-dvd"
# on the same input at the same video bit rate. Prints both times, their ratio
# and the converter's peak memory. Aim: a ratio of at most 1.15.
#   bash bench/convert_benchmark.sh [BUILD_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${ARV_BUILD_DIR:-$top/build}}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rate=6000000

ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=1280x720:r=25:d=60 \
  -f lavfi -i sine=f=440:sample_rate=48000:d=60 \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 160k "$work/clip.mp4"

now() { date +%s.%N; }

t0=$(now)
ffmpeg -nostdin -v error -y -i "$work/clip.mp4" -target pal-dvd -b:v "$rate" "$work/ffmpeg.mpg"
t1=$(now)
"$build/bench/vidmorph_convert" --pal --bitrate "$rate" --out "$work/ours" "$work/clip.mp4" \
  > "$work/ours.log" 2>&1 || { cat "$work/ours.log"; exit 1; }
t2=$(now)

awk -v a="$t0" -v b="$t1" -v c="$t2" 'BEGIN {
  printf "ffmpeg -target pal-dvd: %.2f s\n", b - a
  printf "vidmorph_convert:       %.2f s\n", c - b
  printf "ratio:                  %.2f (aim: 1.15 or less)\n", (c - b) / (b - a) }'
grep "peak memory" "$work/ours.log"
