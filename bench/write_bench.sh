#!/bin/sh
# Two measures of writing to the file-backed virtual writer, on an image of
# 4 GB unless SIZE says otherwise (as truncate takes it).
#
# 1. The sustained write rate: the image goes through the transfer buffer and
#    the recovering writer after the DVD+R set-up; reading the same file with
#    cat is the ceiling. Prints both rates, their ratio and the writer's CPU
#    time per MB.
# 2. Whole jobs on DVD-R, from the start to the closed disc: the engine through
#    its C interface (arv-burn, disc-at-once preferred, as growisofs
#    -dvd-compat writes a DVD-R) and growisofs through the SG_IO bridge, each
#    into a virtual writer of its own, PAIRS pairs (2 unless set) in turn.
#    Prints each job's time, the medians, their ratio (engine / growisofs) and
#    the load of the machine before and after. Both writers keep the virtual
#    drive's default timing unless TIMING ("BLANK FORMAT CLOSE SYNC" in ms)
#    sets another, as arv-vdrive timing takes it.
#
# Usage: bench/write_bench.sh [build-dir]   (each medium needs SIZE of disk)
set -eu
build=${1:-build}
bench=$build/bench/arv-write-bench
size=${SIZE:-4G}
pairs=${PAIRS:-2}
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

# ---- whole jobs: the engine against growisofs ---------------------------------
vdrive=$build/tools/arv-vdrive
burn=$build/tools/arv-burn
bridge=$build/tools/libarv-vdrive-bridge.so
if ! command -v growisofs >/dev/null; then
    echo "growisofs is not installed: no whole-job comparison"
    exit 0
fi
# Each writer in a drive folder of its own: the engine sees only its own.
for side in engine growisofs; do
    "$vdrive" --root "$work/$side" create w1 --vendor ARVBENCH --product "Bench Writer"
    if [ -n "${TIMING:-}" ]; then
        # shellcheck disable=SC2086
        "$vdrive" --root "$work/$side" timing w1 $TIMING
    fi
done

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
: >"$work/jobs"
i=0
while [ "$i" -lt "$pairs" ]; do
    i=$((i + 1))
    "$vdrive" --root "$work/engine" insert w1 DVD-R
    s=$(now)
    ARV_VIRTUAL_DRIVES="$work/engine" "$burn" --quiet --prefer-sao --image "$image" \
        >"$work/engine.out" 2>&1 || { cat "$work/engine.out"; exit 1; }
    e=$(now)
    "$vdrive" --root "$work/engine" show w1 | grep -q "closed: disc" ||
        { echo "the engine left the disc open"; exit 1; }
    "$vdrive" --root "$work/engine" eject w1
    echo "engine $s $e" >>"$work/jobs"

    "$vdrive" --root "$work/growisofs" insert w1 DVD-R
    s=$(now)
    env LD_PRELOAD="$bridge" ARV_VDRIVE_BRIDGE="/dev/sr9=$work/growisofs/w1" \
        growisofs -use-the-force-luke=notray -dvd-compat -Z "/dev/sr9=$image" \
        >"$work/growisofs.out" 2>&1 || { cat "$work/growisofs.out"; exit 1; }
    e=$(now)
    "$vdrive" --root "$work/growisofs" eject w1
    echo "growisofs $s $e" >>"$work/jobs"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

awk -v mb="$(echo "$bytes" | awk '{print $1 / 1048576}')" '
    function median(list, n,    i, j, t) {
        for (i = 1; i <= n; i++)
            for (j = i + 1; j <= n; j++)
                if (list[j] < list[i]) { t = list[i]; list[i] = list[j]; list[j] = t }
        return n % 2 ? list[(n + 1) / 2] : (list[n / 2] + list[n / 2 + 1]) / 2
    }
    {
        t = $3 - $2
        printf "%-10s whole job %.1f s (%.1f MB/s)\n", $1, t, mb / t
        if ($1 == "engine") e[++ne] = t; else g[++ng] = t
    }
    END {
        me = median(e, ne); mg = median(g, ng)
        printf "median: engine %.1f s, growisofs %.1f s\n", me, mg
        printf "ratio (engine job / growisofs job): %.3f\n", me / mg
    }' "$work/jobs"
