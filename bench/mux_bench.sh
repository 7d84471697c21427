#!/usr/bin/env bash
# Multiplexer benchmark: our multiplexer against dvdauthor on the same MPEG-2/AC3
# program stream (one run, as a ratio), then peak memory for a two-hour title.
set -euo pipefail
build=${ARV_BUILD_DIR:-$(cd "$(dirname "$0")/.." && pwd)/build}
seconds=${1:-120}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ffmpeg -v error -f lavfi -i "testsrc2=s=720x576:r=25:d=$seconds" -f lavfi -i "sine=f=440:sample_rate=48000:d=$seconds" \
  -target pal-dvd -b:v 6M "$work/src.mpg"
size_mb=$(( $(stat -c %s "$work/src.mpg") / 1000000 ))

t0=$(date +%s.%N)
VIDEO_FORMAT=PAL dvdauthor -o "$work/dvdauthor" -t "$work/src.mpg" >/dev/null 2>&1
VIDEO_FORMAT=PAL dvdauthor -o "$work/dvdauthor" -T >/dev/null 2>&1
t1=$(date +%s.%N)
"$build/bench/mux_bench" throughput "$work/src.mpg" "$work/ours"
t2=$(date +%s.%N)

awk -v a="$t0" -v b="$t1" -v c="$t2" -v mb="$size_mb" 'BEGIN {
  theirs = b - a; ours = c - b;
  printf "dvdauthor: %.2f s, %.1f MB/s\n", theirs, mb / theirs;
  printf "ours / dvdauthor time ratio: %.2f\n", ours / theirs }'

"$build/bench/mux_bench" memory 2
