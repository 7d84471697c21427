#!/usr/bin/env bash
# Sound against picture at the joints of many pieces joined with -c copy: N
# pieces of varied length (a white flash with a beep at irregular times, the
# picture starting --shift seconds after the sound in each piece, each piece in
# sync on its own) are joined with ffmpeg's concat demuxer, then made a disc
# with vidmorph_convert. ffprobe finds the flashes (luma) and the beeps (audio
# level) in the joined source and in the disc's VOB; the script prints, for
# each, how many events have their beep more than 20 ms off their flash and
# the worst offset; then the same for the disc's offsets against the source's
# (where the source itself has the sound), and the pieces whose events are all
# off by more than 20 ms.
#
#   bash bench/joints_sync.sh [--pieces N] [--min S] [--max S] [--rate FPS]
#                             [--codec ENCODER] [--ext mp4|mkv|ogg|webm]
#                             [--standard pal|ntsc] [--shift S] [--threads N]
#                             [--seed N] [--keep DIR] [BUILD_DIR]
#
# The defaults: 110 pieces of 10 to 25 s at 25 fps with AAC in MP4, the picture
# 21 ms after the sound, a PAL disc, two threads. --codec takes ffmpeg's
# encoder (aac, ac3, libopus, libvorbis, ...). --keep leaves the pieces, the
# joined file, the disc and the lists of events in DIR, and a later run with
# the same DIR converts the joined file found there again. The disc's video
# is made at 1 Mbit/s, so that its VOB is one file.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
pieces=110
min=10
max=25
rate=25
codec=aac
ext=mp4
standard=pal
shift_s=0.021
threads=2
seed=57
keep=
build=${ARV_BUILD_DIR:-$top/build}
while (($#)); do
  case $1 in
    --pieces) pieces=$2; shift 2 ;;
    --min) min=$2; shift 2 ;;
    --max) max=$2; shift 2 ;;
    --rate) rate=$2; shift 2 ;;
    --codec) codec=$2; shift 2 ;;
    --ext) ext=$2; shift 2 ;;
    --standard) standard=$2; shift 2 ;;
    --shift) shift_s=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --keep) keep=$2; shift 2 ;;
    -h|--help) sed -n 2,23p "$0"; exit 0 ;;
    *) build=$1; shift ;;
  esac
done
if [[ -n $keep ]]; then
  mkdir -p "$keep"
  work=$(cd "$keep" && pwd)
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi

# Event times of a piece of $1 seconds: an irregular pattern, again every
# 6.2 s, on the frames of the rate (rounded to the judge's 5 ms steps).
events() {
  awk -v len="$1" -v rate="$rate" -v shift="$shift_s" 'BEGIN {
    split("0.36 1.24 2.12 2.56 3.40 4.12 4.88 5.64", e, " ")
    grid = rate; r = int(rate + 0.5)
    if (r == rate) { a = r; b = 200; while (b) { t = a % b; a = b; b = t }; grid = a }
    for (from = 0; from + shift < len; from += 6.2)
      for (i = 1; i <= 8; i++) {
        at = int((from + e[i]) * grid + 0.5) / grid + shift
        if (at < len - 0.3) printf "%.4f\n", at
      }
  }'
}

# "between(t,a,b)+..." over the events in file $1, from $2 to $3 around each.
between() {
  awk -v from="$2" -v to="$3" '{ printf "%sbetween(t,%.4f,%.4f)", (NR > 1 ? "+" : ""), $1 + from, $1 + to }' "$1"
}

# The pieces, each in sync on its own, and the file that joins them.
make_joined() {
  : > "$work/list.txt"
  for ((i = 0; i < pieces; i++)); do
    local len piece
    len=$(awk -v i="$i" -v s="$seed" -v lo="$min" -v hi="$max" \
      'BEGIN { srand(s * 1000 + i); printf "%.2f", lo + rand() * (hi - lo) }')
    events "$len" > "$work/events$i.txt"
    piece="$work/piece$i.$ext"
    ffmpeg -nostdin -v error -y -f lavfi -i "color=c=black:s=320x240:r=$rate:d=$len" \
      -f lavfi -i "sine=f=1000:sample_rate=48000:samples_per_frame=48:d=$(awk -v l="$len" -v s="$shift_s" 'BEGIN { print l + s }')" \
      -filter_complex "[0:v]settb=1/1000,setpts=PTS+$shift_s/TB,drawbox=c=white:t=fill:enable='$(between "$work/events$i.txt" -0.005 0.03)'[v];[1:a]volume=enable='not($(between "$work/events$i.txt" 0 0.08))':volume=0[a]" \
      -map '[v]' -map '[a]' -c:v libx264 -preset ultrafast -pix_fmt yuv420p \
      -fps_mode:v passthrough -enc_time_base:v "$([[ $rate == 25 ]] && echo 1/1000 || echo 1/90000)" \
      -c:a "$codec" "$piece"
    echo "file '$piece'" >> "$work/list.txt"
  done
  ffmpeg -nostdin -v error -y -f concat -safe 0 -i "$work/list.txt" -c copy "$work/joined.$ext"
}
[[ -f $work/joined.$ext ]] || make_joined

# Onsets of a measure ffprobe prints per frame: where it rises above a level.
onsets() {
  awk -v key="TAG:$1=" -v level="$2" '
    /^pts_time=/ { t = substr($0, 10) }
    index($0, key) == 1 { v = substr($0, length(key) + 1); v = (v == "-inf" ? -1000 : v + 0)
                          if (v > level && !up) print t; up = (v > level) }'
}

# Prints "flash beep offset" per flash of file $1 (the beep nearest to it).
judge() {
  ffprobe -v error -f lavfi -i "movie=$1,signalstats" \
    -show_entries frame=pts_time:frame_tags=lavfi.signalstats.YAVG -of default=nw=1 |
    onsets lavfi.signalstats.YAVG 100 > "$1.flashes"
  ffprobe -v error -f lavfi -i "amovie=$1,asetnsamples=240,astats=metadata=1:reset=1" \
    -show_entries frame=pts_time:frame_tags=lavfi.astats.Overall.RMS_level -of default=nw=1 |
    onsets lavfi.astats.Overall.RMS_level -30 > "$1.beeps"
  awk 'NR == FNR { b[n++] = $1; next }
       { best = 1e9; for (i = 0; i < n; i++) if ((b[i] - $1)^2 < best^2) best = b[i] - $1
         printf "%.3f %.3f %.1f\n", $1, $1 + best, best * 1000 }' "$1.beeps" "$1.flashes"
}

# Sums up a judged list: events, beeps, offsets past 20 ms, worst.
summary() {
  awk -v name="$1" -v beeps="$(wc -l < "$2.beeps")" '
    { n++; o = $3; if (o > 20 || o < -20) bad++; if (o * o > w * w) w = o }
    END { printf "%-7s %d flashes, %d beeps, %d past 20 ms, worst %+.1f ms\n", name, n, beeps, bad, w }'
}

judge "$work/joined.$ext" > "$work/source.txt"
summary source "$work/joined.$ext" < "$work/source.txt"
rm -rf "$work/disc"
"$build/bench/vidmorph_convert" "--$standard" --threads "$threads" --bitrate 1000000 \
  --out "$work/disc" "$work/joined.$ext" > "$work/convert.log" 2>&1 ||
  { tail -20 "$work/convert.log" >&2; echo "conversion failed" >&2; exit 1; }
vob="$work/disc/joined/VIDEO_TS/VTS_01_1.VOB"
judge "$vob" > "$work/disc.txt"
summary disc "$vob" < "$work/disc.txt"
echo "disc: $(grep -c 'Audio sync' "$work/convert.log" || true) \"Audio sync\" lines in the log"
if [[ $(wc -l < "$work/disc.txt") != $(wc -l < "$work/source.txt") ]]; then
  echo "disc: flashes lost (pictures dropped); no comparison event by event"
  exit 0
fi
paste -d' ' "$work/source.txt" "$work/disc.txt" |
  awk '{ d = $6 - $3; n++; if (d > 20 || d < -20) bad++; if (d * d > w * w) w = d }
       END { printf "disc against source: %d past 20 ms, worst %+.1f ms\n", bad, w }'
# Pieces whose every event is off (the disc holds them in the pieces' order).
k=0
for ((i = 0; i < pieces; i++)); do
  n=$(wc -l < "$work/events$i.txt")
  awk -v from="$k" -v n="$n" -v i="$i" 'NR > from && NR <= from + n { c++; if ($3 > 20 || $3 < -20) bad++; s += $3 }
    END { if (c > 0 && bad == c) printf "piece %d: all %d events off, mean %+.1f ms\n", i, c, s / c }' "$work/disc.txt"
  k=$((k + n))
done
