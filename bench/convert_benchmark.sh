#!/usr/bin/env bash
# Conversion speed, memory and picture quality: a 60-second 1280x720 25 fps
# H.264/AAC clip becomes a PAL DVD-Video folder and its disc image, through our
# road (vidmorph_convert, then arv-mkimage) and through the usual command-line
# road (ffmpeg -target pal-dvd, dvdauthor, genisoimage), all at the same video
# bit rate. The clip comes twice: marked BT.709, as cameras write HD, and
# without any marks (HD pictures are BT.709 to players). Our road turns the
# pictures into SD video's BT.601; the plain peer keeps BT.709's codes, so a
# second peer ("peer-colour") converts them as ours does, with ffmpeg's
# colorspace filter on the scaled picture: the cost of a right picture.
#
# Per clip and case (all cores, then every command pinned to two cores with
# taskset) the roads run in rounds, each round all roads one after another, the
# first road turning round by round. The script prints each round, then a
# table: per road the medians of wall and CPU time (user + system), the medians
# of the rounds' ratios of those to the plain peer's, the peak resident memory,
# the video bit rate and the SSIM of its pictures against the source scaled to
# the DVD frame (in the matrix the road carries: BT.601, or BT.709 for the
# plain peer; the source is 25 fps, so frames align).
# With --base BUILD_DIR a second build of ours (main's, say) runs as the road
# "base" in the same rounds. --seconds gives the clip's length; each further
# length after a comma adds a long-title row: the marked clip of that length
# converted once by ours (and base), with its wall and CPU time and peak
# resident memory, which must not grow with the title's length. --runs 0 leaves
# the table out. With --4k it also converts a 4K 60 fps 10-bit HEVC
# clip and prints our peak resident memory for it; with --fixtures DIR it
# converts every media file under DIR (the tests' media fixtures are in
# BUILD_DIR/test-output/media-fixtures) and prints the peak of each and the
# largest.
#
#   bash bench/convert_benchmark.sh [--runs N] [--cpus LIST] [--clip bt709|untagged]
#                                   [--seconds S[,S...]] [--base BUILD_DIR] [--4k]
#                                   [--fixtures DIR] [--one-encoder] [BUILD_DIR]
#
# --cpus runs one case only, every command under "taskset -c LIST" (e.g. 0,1
# for two cores; "all" for no pinning). --clip runs one clip only.
# --one-encoder has our converter encode the video in one run, not in
# parallel spans.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
runs=5
cases=(all 0,1)
clips=(bt709 untagged)
seconds=60
lengths=(60)
with_4k=0
fixtures=
base=
one_encoder=()
build=${ARV_BUILD_DIR:-$top/build}
while (($#)); do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --cpus) cases=("$2"); shift 2 ;;
    --clip) clips=("$2"); shift 2 ;;
    --seconds) IFS=, read -ra lengths <<<"$2"; seconds=${lengths[0]}; shift 2 ;;
    --base) base=$2; shift 2 ;;
    --4k) with_4k=1; shift ;;
    --fixtures) fixtures=$2; shift 2 ;;
    --one-encoder) one_encoder=(--one-encoder); shift ;;
    -h|--help) sed -n 2,39p "$0"; exit 0 ;;
    *) build=$1; shift ;;
  esac
done
for c in "${clips[@]}"; do
  [[ $c == bt709 || $c == untagged ]] || { echo "unknown clip: $c" >&2; exit 2; }
done
for s in "${lengths[@]}"; do
  [[ $s =~ ^[1-9][0-9]*$ ]] || { echo "--seconds takes whole seconds: $s" >&2; exit 2; }
done
[[ $runs =~ ^[0-9]+$ ]] || { echo "--runs takes a number: $runs" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rate=5000000
pin=()
roads=(ours peer peer-colour)
[[ -z $base ]] || roads=(ours base peer peer-colour)

# The two clips: the same pictures and sound, marked BT.709 or without marks;
# $1 seconds long, into $2.
marked_clip() {
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=s=1280x720:r=25:d=$1" \
    -f lavfi -i "sine=f=440:sample_rate=48000:d=$1" \
    -vf "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p" -colorspace bt709 \
    -color_primaries bt709 -color_trc bt709 \
    -c:v libx264 -preset veryfast -c:a aac -b:a 160k "$2"
}
untagged_clip() {
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=s=1280x720:r=25:d=$1" \
    -f lavfi -i "sine=f=440:sample_rate=48000:d=$1" \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 160k "$2"
}
if ((runs > 0)); then
  marked_clip "$seconds" "$work/bt709.mp4"
  untagged_clip "$seconds" "$work/untagged.mp4"
fi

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

# Our road with the build in $1, into $work/$2.
ours() {
  local build_dir=$1 name=$2
  rm -rf "${work:?}/$name" "$work/$name.iso"; : > "$work/$name.steps"
  measure "$work/$name.steps" "$build_dir/bench/vidmorph_convert" --pal --bitrate "$rate" \
    "${one_encoder[@]}" --out "$work/$name" "$clip"
  measure "$work/$name.steps" "$build_dir/tools/arv-mkimage" --dvd-video --udf \
    "$work/$name/$(basename "$clip" .mp4)" "$work/$name.iso"
  road_total "$work/$name.steps"
}

# The peer's road into $work/$1, with the video filters $2 if any.
peer() {
  local name=$1 filters=()
  [[ -z ${2:-} ]] || filters=(-vf "$2")
  rm -rf "${work:?}/$name" "$work/$name.mpg" "$work/$name.iso"; : > "$work/$name.steps"
  measure "$work/$name.steps" ffmpeg -nostdin -v error -y -i "$clip" "${filters[@]}" \
    -target pal-dvd -b:v "$rate" "$work/$name.mpg"
  VIDEO_FORMAT=PAL measure "$work/$name.steps" dvdauthor -o "$work/$name" -t "$work/$name.mpg"
  VIDEO_FORMAT=PAL measure "$work/$name.steps" dvdauthor -o "$work/$name" -T
  measure "$work/$name.steps" genisoimage -quiet -dvd-video -o "$work/$name.iso" "$work/$name"
  road_total "$work/$name.steps"
}

# The source read as BT.709 (marked or HD without marks, as players read it),
# scaled first and then converted to BT.601's matrix as ours converts it.
colour_filter="scale=720:576,colorspace=iall=bt709:all=bt709:space=bt470bg:range=tv"

run_road() {
  case $1 in
    ours) ours "$build" ours ;;
    base) ours "$base" base ;;
    peer) peer peer "" ;;
    peer-colour) peer peer-colour "$colour_filter" ;;
  esac
}

# The video a road wrote and the matrix its pictures carry.
road_video() {
  case $1 in
    ours|base) find "$work/$1" -name VTS_01_1.VOB | head -1 ;;
    *) echo "$work/$1.mpg" ;;
  esac
}
road_matrix() { [[ $1 == peer ]] && echo bt709 || echo bt601; }

# SSIM of a title's pictures against the source scaled to the DVD frame, its
# samples in the matrix the title means to carry ($2), so that each road's
# pictures are judged, not its choice of matrix. The scaler changes a matrix
# through RGB of the output's depth: at 8 bits that RGB rounds a BT.601
# picture's luma a code low on nearly every sample, so the reference is made
# at 16 bits and rounded to 8 after (zscale, without dither).
ssim() {
  ffmpeg -nostdin -hide_banner -nostats -v info -i "$1" -i "$clip" -lavfi \
    "[0:v]settb=AVTB,setpts=PTS-STARTPTS[a];[1:v]scale=720:576:flags=bicubic:in_color_matrix=bt709:out_color_matrix=$2,format=yuv420p16le,zscale=dither=none,format=yuv420p,settb=AVTB,setpts=PTS-STARTPTS[b];[a][b]ssim" \
    -f null - 2>&1 | sed -n 's/.* All:\([0-9.]*\).*/\1/p' | tail -1
}

# The video bit rate of a file, in Mbit/s, from its packets (25 pictures a second).
video_rate() {
  ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 "$1" |
    awk '{ s += $1; n++ } END { if (n) printf "%.2f", s * 8 * 25 / n / 1e6 }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One clip on one case's cores ("all" pins nothing): the rounds, then a row per
# road in the table.
run_case() {
  local name=$1 cpus=$2 label road i k n=${#roads[@]}
  clip="$work/$name.mp4"
  pin=()
  label="all $(nproc)"
  if [[ $cpus != all ]]; then
    pin=(taskset -c "$cpus")
    label="$(taskset -c "$cpus" nproc) ($cpus)"
  fi
  echo "== $name clip, cores: $label; load before $(cut -d' ' -f1-3 /proc/loadavg); runs: $runs"
  printf '%-4s' run; printf ' %28s' "${roads[@]/%/: wall cpu MiB}"; echo
  for road in "${roads[@]}"; do : > "$work/$road.rounds"; done
  for ((i = 1; i <= runs; ++i)); do
    for ((k = 0; k < n; ++k)); do
      road=${roads[$(((i - 1 + k) % n))]}
      run_road "$road" > "$work/$road.last"
    done
    printf '%-4d' "$i"
    for road in "${roads[@]}"; do
      cat "$work/$road.last" >> "$work/$road.rounds"
      awk '{ printf " %14.2f %6.2f %6d", $1, $2, $3 / 1024 }' "$work/$road.last"
    done
    echo
  done
  local peer_ssim
  peer_ssim=$(ssim "$(road_video peer)" bt709)
  for road in "${roads[@]}"; do
    local wall cpu wall_ratio cpu_ratio peak video_mbits road_ssim
    wall=$(cut -d' ' -f1 "$work/$road.rounds" | median)
    cpu=$(cut -d' ' -f2 "$work/$road.rounds" | median)
    wall_ratio=$(paste -d' ' "$work/$road.rounds" "$work/peer.rounds" | awk '{ print $1 / $4 }' | median)
    cpu_ratio=$(paste -d' ' "$work/$road.rounds" "$work/peer.rounds" | awk '{ print $2 / $5 }' | median)
    peak=$(cut -d' ' -f3 "$work/$road.rounds" | sort -n | tail -1)
    video_mbits=$(video_rate "$(road_video "$road")")
    road_ssim=$peer_ssim
    [[ $road == peer ]] || road_ssim=$(ssim "$(road_video "$road")" "$(road_matrix "$road")")
    printf '| %s | %s | %s | %.2f | %.2f | %.2f | %.2f | %d | %s | %s | %+.4f |\n' "$name" "$label" \
      "$road" "$wall" "$cpu" "$wall_ratio" "$cpu_ratio" $((peak / 1024)) "$video_mbits" \
      "$road_ssim" "$(awk -v a="$road_ssim" -v b="$peer_ssim" 'BEGIN { print a - b }')" |
      tee -a "$work/table"
  done
}

echo "machine: $(nproc) threads, $(sed -n 's/^model name[^:]*: //p' /proc/cpuinfo | head -1)"
: > "$work/table"
((runs == 0)) || for name in "${clips[@]}"; do
  for c in "${cases[@]}"; do
    run_case "$name" "$c"
  done
done
if ((runs > 0)); then
  echo
  echo "Medians over $runs rounds; ratios are to the plain peer's. Aims for ours: wall 0.25 on all"
  echo "cores and 0.75 on two, CPU 1.0, peak 300 MiB, SSIM at or above the peer's at the same video"
  echo "bit rate (within 2 %; asked: $(awk -v r="$rate" 'BEGIN { printf "%.2f", r / 1e6 }') Mbit/s)."
  echo "| Clip | Cores | Road | Wall s | CPU s | Wall / peer | CPU / peer | Peak MiB | Video Mbit/s | SSIM | SSIM - peer's |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|"
  cat "$work/table"
  echo
fi

# Long titles: our roads once each, on the one case's cores or on all of them.
((${#cases[@]} == 1)) || pin=()
if ((${#lengths[@]} > 1)); then
  echo "Long titles (marked clip, once each; aim: peak 300 MiB whatever the length)"
  echo "| Length s | Road | Wall s | CPU s | Peak MiB |"
  echo "|---|---|---|---|---|"
  for s in "${lengths[@]:1}"; do
    clip="$work/long-$s.mp4"
    marked_clip "$s" "$clip"
    for road in ours base; do
      [[ $road == ours || -n $base ]] || continue
      run_road "$road" |
        awk -v s="$s" -v r="$road" '{ printf "| %d | %s | %.2f | %.2f | %d |\n", s, r, $1, $2, $3 / 1024 }'
      rm -rf "${work:?}/$road" "$work/$road.iso"
    done
    rm -f "$clip"
  done
  echo
fi

# The 4K clip and the fixtures run on the same cores.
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
