#!/usr/bin/env bash
# The main job: installs what the project needs, builds it, and lets the
# program convert the video files given (or a generated 30-second sample when
# none is given) into a DVD-Video folder with the user's settings, as
#   vidmorphtodvd -file=VIDEO -auto=true
# does (without a display on Qt's offscreen platform); then writes the
# folder's disc image and burns the folder to a virtual DVD-R through the
# engine library.
#   bash scripts/main-job.sh [--out FOLDER] [VIDEO...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ARV_BUILD_DIR:-$top/build}
bash "$top/scripts/build.sh" >&2
out="$top/dvd-output"
files=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --out) out=$2; shift 2 ;;
    *) files+=("$(realpath "$1")"); shift ;;
  esac
done
mkdir -p "$out"
out=$(realpath "$out")
if [[ ${#files[@]} -eq 0 ]]; then
  files=("$out/sample.mp4")
  if [[ ! -f "${files[0]}" ]]; then
    echo "Generating a 30-second sample: ${files[0]}"
    ffmpeg -v error -y -f lavfi -i testsrc2=s=1280x720:r=25:d=30 \
      -f lavfi -i sine=f=440:sample_rate=44100:d=30 -c:v libx264 -preset veryfast \
      -pix_fmt yuv420p -c:a aac -shortest "${files[0]}"
  fi
fi
if [[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then export QT_QPA_PLATFORM=offscreen; fi
# The program adds the videos (subtitle files named like a video beside it
# come along), converts them into the working folder given by -out, and
# closes when the job is done.
stamp=$(mktemp)
trap 'rm -f "$stamp"' EXIT
"$build/app/forms/vidmorphtodvd" "${files[@]}" -auto=true -overwrite=true -close=true \
  -out="$out"
folder=$(find "$out" -mindepth 3 -maxdepth 3 -path '*/VIDEO_TS/VIDEO_TS.IFO' -newer "$stamp" \
  -printf '%h\n' | head -n 1)
[[ -n "$folder" ]] || { echo "The conversion made no DVD folder" >&2; exit 1; }
folder=$(dirname "$folder")
echo "DVD folder: $folder"
# The folder's disc image (ISO 9660 with the UDF bridge) beside it, the same
# image the writing engine streams to a drive.
label=$(basename "$folder" | tr '[:lower:]' '[:upper:]' | cut -c1-32)
"$build/tools/arv-mkimage" --dvd-video --label "$label" "$folder" "$folder.iso"
echo "DVD image: $folder.iso"
# Then write the folder to a fresh DVD-R in a virtual writer through the engine
# library, as the program does, and take the medium's content out as an image.
drives="$(dirname "$folder")/drives"
export ARV_VIRTUAL_DRIVES="$drives"
[[ -d "$drives/writer" ]] || "$build/tools/arv-vdrive" --root "$drives" create writer >/dev/null
"$build/tools/arv-vdrive" --root "$drives" insert writer DVD-R >/dev/null
"$build/tools/arv-burn" --quiet --label "$label" --dvd-video "$folder" | grep -E '^(writer|result)' >&2
"$build/tools/arv-vdrive" --root "$drives" extract writer "$folder.dvd-r.iso" >/dev/null
echo "Virtual DVD-R medium: $folder.dvd-r.iso (drive folder $drives/writer)"
