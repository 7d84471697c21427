#!/bin/sh
# Image streaming throughput: arv-mkimage against an independent DVD-Video image
# writer on the same 4 GB folder (sparse VOB parts), in one run, as a ratio.
# Debian's xorriso (1.5.4) has no -dvd-video in its mkisofs emulation, so the
# reference is genisoimage -udf (its -dvd-video refuses the sparse-grown title set;
# the ISO 9660 + UDF bridge over the same files is the same work).
# Usage: bench/image_stream.sh [build-dir]   (needs ffmpeg, dvdauthor, genisoimage)
set -eu
build=${1:-build}
mkimage=$build/tools/arv-mkimage
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ffmpeg -loglevel error -f lavfi -i testsrc2=s=720x576:r=25 -f lavfi -i anullsrc=r=48000:cl=stereo \
    -t 2 -target pal-dvd "$work/x.mpg"
VIDEO_FORMAT=PAL dvdauthor -o "$work/dvd" -t "$work/x.mpg" >/dev/null 2>&1
VIDEO_FORMAT=PAL dvdauthor -o "$work/dvd" -T >/dev/null 2>&1
# Grow the title set to about 4 GB with sparse parts below 1 GiB each.
for part in 1 2 3 4; do
    vob="$work/dvd/VIDEO_TS/VTS_01_$part.VOB"
    [ -f "$vob" ] || : >"$vob"
    truncate -s 1070000000 "$vob"
done

ours() { "$mkimage" --dvd-video --label BENCH "$work/dvd" /dev/null 2>/dev/null; }
theirs() { genisoimage -quiet -udf -V BENCH -o /dev/null "$work/dvd"; }
# One untimed round each: the first reads of freshly grown sparse files are slower.
ours
theirs
now() { date +%s.%N; }
t0=$(now)
ours
t1=$(now)
theirs
t2=$(now)

awk -v a="$t0" -v b="$t1" -v c="$t2" 'BEGIN {
    ours = b - a; theirs = c - b; mb = 4 * 1070000000 / 1048576
    printf "arv-mkimage: %.2f s (%.0f MB/s)\n", ours, mb / ours
    printf "genisoimage: %.2f s (%.0f MB/s)\n", theirs, mb / theirs
    printf "ratio (genisoimage time / ours): %.2f\n", theirs / ours
}'
