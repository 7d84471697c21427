#!/usr/bin/env bash
# Conversion speed, memory and picture quality: a 60-second 1280x720 25 fps BT.709
# H.264/AAC clip becomes a PAL DVD-Video folder and its disc image, once through
# our road (vidmorph_convert, then arv-mkimage) and once through the usual
# command-line road (ffmpeg -target pal-dvd, dvdauthor, genisoimage), both at the
# same video bit rate. The pairs run in turn, alternating which goes first,
# first on all cores and then with both roads pinned to two cores (taskset);
# the script prints each pair, then per case the medians of the ratios
# ours/peer of wall time and CPU time (user + system), both roads' peak
# resident memory, both outputs' video bit rates and the SSIM of each output's
# pictures against the source (the source is 25 fps, so frames align), and at
# the end one table of both cases.
# With --4k it also converts a 4K 60 fps 10-bit HEVC clip and prints our peak
# resident memory for it; with --fixtures DIR it converts every media file under
# DIR (the tests' media fixtures are in BUILD_DIR/test-output/media-fixtures) and
# prints the peak of each and the largest.
#
#   bash bench/convert_benchmark.sh [--runs N] [--cpus LIST] [--seconds S] [--4k]
#                                   [--fixtures DIR] [--one-encoder] [BUILD_DIR]
#
# --cpus runs one case only, every command under "taskset -c LIST" (e.g. 0,1
# for two cores; "all" for no pinning). --one-encoder has our converter encode
# the video in one run, not in parallel spans.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
runs=5
cases=(all 0,1)
seconds=60
with_4k=0
fixtures=
one_encoder=()
build=${ARV_BUILD_DIR:-$top/build}
while (($#)); do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --cpus) cases=("$2"); shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --4k) with_4k=1; shift ;;
    --fixtures) fixtures=$2; shift 2 ;;
    --one-encoder) one_encoder=(--one-encoder); shift ;;
    -h|--help) sed -n 2,23p "$0"; exit 0 ;;
    *) build=$1; shift ;;
  esac
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rate=5000000
pin=()

# An HD clip as cameras and encoders write it: BT.709 colours, marked so.
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=s=1280x720:r=25:d=$seconds" \
  -f lavfi -i "sine=f=440:sample_rate=48000:d=$seconds" \
  -vf "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p" -colorspace bt709 \
  -color_primaries bt709 -color_trc bt709 \
  -c:v libx264 -preset veryfast -c:a aac -b:a 160k "$work/clip.mp4"

# Runs a command under GNU time; appends "wall cpu peak_kib" to the file $1.
measure() {
  local out=$1; shift
  /usr/bin/time -f '%e %U %S %M' -o "$work/time.txt" "${pin[@]}" "$@" > "$work/cmd.log" 2>&1 ||
    { cat "$work/cmd.log" >&2; echo "failed: $*" >&2; exit 1; }
  awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$work/time.txt" >> "$out"
}

# Sums the walls and CPU times of a road's steps and takes the largest peak.
road_total() {
  awk '{ w += $1; c += $2; if ($3 > m) m = $3 } END { printf "%.2f %.2f %d\n", w, c, m }' "$1"
}

ours() {
  rm -rf "$work/ours" "$work/ours.iso"; : > "$work/ours.steps"
  measure "$work/ours.steps" "$build/bench/vidmorph_convert" --pal --bitrate "$rate" \
    "${one_encoder[@]}" --out "$work/ours" "$work/clip.mp4"
  measure "$work/ours.steps" "$build/tools/arv-mkimage" --dvd-video --udf "$work/ours/clip" \
    "$work/ours.iso"
  road_total "$work/ours.steps"
}

peer() {
  rm -rf "$work/peer" "$work/peer.mpg" "$work/peer.iso"; : > "$work/peer.steps"
  measure "$work/peer.steps" ffmpeg -nostdin -v error -y -i "$work/clip.mp4" -target pal-dvd \
    -b:v "$rate" "$work/peer.mpg"
  VIDEO_FORMAT=PAL measure "$work/peer.steps" dvdauthor -o "$work/peer" -t "$work/peer.mpg"
  VIDEO_FORMAT=PAL measure "$work/peer.steps" dvdauthor -o "$work/peer" -T
  measure "$work/peer.steps" genisoimage -quiet -dvd-video -o "$work/peer.iso" "$work/peer"
  road_total "$work/peer.steps"
}

# SSIM of a title's pictures against the source scaled to the DVD frame, its
# samples in the matrix the title means to carry ($2: bt601, as SD video has
# it and our road converts to, or bt709, which the peer's road keeps), so that
# each road's pictures are judged, not its choice of matrix.
ssim() {
  ffmpeg -nostdin -hide_banner -nostats -v info -i "$1" -i "$work/clip.mp4" -lavfi \
    "[0:v]settb=AVTB,setpts=PTS-STARTPTS[a];[1:v]scale=720:576:flags=bicubic:in_color_matrix=bt709:out_color_matrix=$2,settb=AVTB,setpts=PTS-STARTPTS[b];[a][b]ssim" \
    -f null - 2>&1 | sed -n 's/.* All:\([0-9.]*\).*/\1/p' | tail -1
}

# The video bit rate of a file, in Mbit/s, from its packets (25 pictures a second).
video_rate() {
  ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 "$1" |
    awk '{ s += $1; n++ } END { if (n) printf "%.2f", s * 8 * 25 / n / 1e6 }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One case: the pairs on the cores given ("all" pins nothing); appends its row
# to the table.
run_case() {
  local cpus=$1 label
  pin=()
  label="all $(nproc) cores"
  if [[ $cpus != all ]]; then
    pin=(taskset -c "$cpus")
    label="$(taskset -c "$cpus" nproc) cores ($cpus)"
  fi
  echo "== $label: load before $(cut -d' ' -f1-3 /proc/loadavg); runs: $runs"
  printf '%-4s %26s %26s\n' run "ours: wall cpu peakMiB" "peer: wall cpu peakMiB"
  : > "$work/ratios"; : > "$work/peaks"
  for ((i = 1; i <= runs; ++i)); do
    if ((i % 2)); then o=$(ours); p=$(peer); else p=$(peer); o=$(ours); fi
    read -r ow oc om <<< "$o"
    read -r pw pc pm <<< "$p"
    printf '%-4d %12.2f %6.2f %6d %12.2f %6.2f %6d\n' "$i" "$ow" "$oc" $((om / 1024)) "$pw" "$pc" \
      $((pm / 1024))
    echo "$ow $pw $oc $pc" | awk '{ print $1 / $2, $3 / $4 }' >> "$work/ratios"
    echo "$((om / 1024)) $((pm / 1024))" >> "$work/peaks"
  done
  local wall cpu ours_peak peer_peak ours_rate peer_rate ours_ssim peer_ssim
  wall=$(cut -d' ' -f1 "$work/ratios" | median)
  cpu=$(cut -d' ' -f2 "$work/ratios" | median)
  ours_peak=$(cut -d' ' -f1 "$work/peaks" | sort -n | tail -1)
  peer_peak=$(cut -d' ' -f2 "$work/peaks" | sort -n | tail -1)
  ours_rate=$(video_rate "$work/ours/clip/VIDEO_TS/VTS_01_1.VOB")
  peer_rate=$(video_rate "$work/peer.mpg")
  ours_ssim=$(ssim "$work/ours/clip/VIDEO_TS/VTS_01_1.VOB" bt601)
  peer_ssim=$(ssim "$work/peer.mpg" bt709)
  echo "median wall-time ratio: $wall  CPU-time ratio: $cpu  peak MiB ours: $ours_peak peer: $peer_peak"
  echo "video Mbit/s ours: $ours_rate  peer: $peer_rate (asked: $(awk -v r="$rate" 'BEGIN { printf "%.2f", r / 1e6 }'))"
  echo "SSIM ours: $ours_ssim  peer: $peer_ssim"
    printf '| %s | %d | %s | %s | %s / %s | %s / %s | %.4f |\n' "$label" "$runs" "$wall" "$cpu" \
    "$ours_peak" "$peer_peak" "$ours_rate" "$peer_rate" \
    "$(awk -v a="$ours_ssim" -v b="$peer_ssim" 'BEGIN { print a - b }')" >> "$work/table"
}

echo "machine: $(nproc) threads, $(sed -n 's/^model name[^:]*: //p' /proc/cpuinfo | head -1)"
: > "$work/table"
for c in "${cases[@]}"; do
  run_case "$c"
done
echo
echo "Medians of ours/peer; aims: wall 0.25 on all cores and 0.75 on two, CPU 1.0, peak 300 MiB,"
echo "SSIM not below the peer's by more than 0.002 at the same video bit rate (within 2 %)."
echo "| Cores | Runs | Wall ratio | CPU ratio | Peak MiB, ours / peer | Video Mbit/s, ours / peer | SSIM, ours - peer |"
echo "|---|---|---|---|---|---|---|"
cat "$work/table"
echo

# The 4K clip and the fixtures run on the one case's cores, or on all of them.
((${#cases[@]} == 1)) || pin=()
if ((with_4k)); then
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=s=3840x2160:r=60:d=5" \
    -c:v libx265 -preset ultrafast -pix_fmt yuv420p10le -x265-params log-level=error \
    "$work/uhd.mkv"
  : > "$work/uhd.steps"
  measure "$work/uhd.steps" "$build/bench/vidmorph_convert" --pal --bitrate "$rate" \
    --out "$work/uhd" "$work/uhd.mkv"
  echo "4K 60 fps 10-bit HEVC: peak resident memory $(($(cut -d' ' -f3 "$work/uhd.steps") / 1024)) MiB (aim: 300)"
fi
if [[ -n $fixtures ]]; then
  # Files that are not videos (subtitles, audio alone) fail quickly and are shown so.
  : > "$work/fixtures.peaks"
  while IFS= read -r -d '' f; do
    rm -rf "$work/fixture"
    if "${pin[@]}" /usr/bin/time -f '%M' -o "$work/time.txt" "$build/bench/vidmorph_convert" --pal \
      --bitrate "$rate" --out "$work/fixture" "$f" > /dev/null 2>&1; then
      peak=$(($(tail -1 "$work/time.txt") / 1024))
      echo "$peak" >> "$work/fixtures.peaks"
      printf '%6d MiB  %s\n' "$peak" "$(basename "$f")"
    else
      printf '%10s  %s\n' "(failed)" "$(basename "$f")"
    fi
  done < <(find "$fixtures" -type f ! -name '*.part.*' -print0 | sort -z)
  echo "media fixtures: largest peak resident memory $(sort -n "$work/fixtures.peaks" | tail -1) MiB (aim: 300)"
fi
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
