#!/bin/sh
# Sustained write rate into the file-backed virtual writer: a sparse image
# (4 GB unless SIZE says otherwise, as truncate takes it) goes through the
# transfer buffer and the recovering writer after the DVD+R set-up; reading the
# same file with cat is the ceiling. Prints both rates, their ratio and the
# writer's CPU time per MB.
# Usage: bench/write_bench.sh [build-dir]   (the medium image needs SIZE of disk)
set -eu
build=${1:-build}
bench=$build/bench/arv-write-bench
size=${SIZE:-4G}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

image="$work/image.iso"
truncate -s "$size" "$image"
bytes=$(stat -c %s "$image")

now() { date +%s.%N; }
t0=$(now)
cat "$image" >/dev/null
t1=$(now)
TMPDIR="$work" "$bench" "$image" DVD+R | tee "$work/out"

awk -v a="$t0" -v b="$t1" -v bytes="$bytes" '
    /^write:/ { seconds = $2 }
    END {
        mb = bytes / 1048576; cat = b - a
        printf "cat (ceiling): %.2f s (%.0f MB/s)\n", cat, mb / cat
        if (seconds > 0) printf "ratio (writer rate / cat rate): %.3f\n", cat / seconds
    }' "$work/out"
