#!/usr/bin/env bash
# The main job: installs what the project needs, builds it, and runs the
# program on the video files given (or a generated 30-second sample when none
# is given), as
#   vidmorphtodvd -file=VIDEO -auto=true
# does (without a display on Qt's offscreen platform): it converts them into a
# DVD-Video folder with the user's settings and burns the folder to a fresh
# DVD-R in a virtual writer through the engine library; the medium's content
# is then taken out as a disc image.
#   bash scripts/main-job.sh [--out FOLDER] [VIDEO...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ARV_BUILD_DIR:-$top/build}
# Only what this job runs is built: the test suites are the test command's.
ARV_BUILD_TARGETS=main_job bash "$top/scripts/build.sh" >&2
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
# A virtual writer with a blank DVD-R: the program's burn dialog finds it and
# starts the burn by itself after its countdown.
drives="$out/drives"
export ARV_VIRTUAL_DRIVES="$drives"
[[ -d "$drives/writer" ]] || "$build/tools/arv-vdrive" create writer >/dev/null
"$build/tools/arv-vdrive" insert writer DVD-R >/dev/null
# The program adds the videos (subtitle files named like a video beside it
# come along), converts them into the working folder given by -out, burns the
# folder and closes when the job is done.
if [[ ${#files[@]} -eq 1 ]]; then sources=("-file=${files[0]}"); else sources=("${files[@]}"); fi
# Its exit code is 1 when the job failed; what it published says more.
code=0
"$build/app/forms/vidmorphtodvd" "${sources[@]}" -auto=true -overwrite=true -close=true \
  -out="$out" &
program=$!
wait "$program" || code=$?
# What this run's program published of its own job (other runs may publish
# theirs at the same time): the job's end and its folder.
status=$("$build/tools/arv-ctl" status --process "$program" || true)
completion=$(sed -n 's/^Completion_Status=//p' <<<"$status")
folder=$(sed -n 's/^Dvd_Folder=//p' <<<"$status")
folder=${folder%/}
echo "Job: $completion"
[[ $code -eq 0 && "$completion" == ok && -n "$folder" ]] ||
  { echo "The job did not end well" >&2; exit 1; }
name=$(basename "$folder")
if [[ -d "$folder/VIDEO_TS" ]]; then
  echo "DVD folder: $folder"
else
  echo "DVD folder: $folder (removed after the burn, as \"Delete files after burn complete\" asks)"
fi
if "$build/tools/arv-vdrive" show writer | grep -q '^recorded: [1-9]'; then
  "$build/tools/arv-vdrive" extract writer "$out/$name.iso" >/dev/null
  echo "Virtual DVD-R medium: $out/$name.iso (drive folder $drives/writer)"
else
  # "Burn result to DVD" is off: the folder's image as the engine would write it.
  label=$(tr '[:lower:]' '[:upper:]' <<<"$name" | cut -c1-32)
  "$build/tools/arv-mkimage" --dvd-video --label "$label" "$folder" "$out/$name.iso"
  echo "DVD image (not burnt): $out/$name.iso"
fi
