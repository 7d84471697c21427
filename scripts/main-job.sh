#!/usr/bin/env bash
# The main job: installs what the project needs, builds it, and converts the
# video files given (or a generated 30-second sample when none is given) into
# a DVD-Video folder with the default settings, then writes its disc image and
# burns the folder to a virtual DVD-R through the engine library.
# Options go to the converter:
#   bash scripts/main-job.sh [--out FOLDER] [--pal|--ntsc] [--4:3|--16:9] [--chapters SECONDS] [FILE...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ARV_BUILD_DIR:-$top/build}
bash "$top/scripts/build.sh" >&2
out_given=0
for arg in "$@"; do
  [[ "$arg" == "--out" ]] && out_given=1
done
if [[ $out_given == 0 ]]; then
  set -- --out "$top/dvd-output" "$@"
fi
# Convert, then write the folder's disc image (ISO 9660 with the UDF bridge) beside it,
# the same image the writing engine streams to a drive.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
"$build/bench/vidmorph_convert" "$@" | tee "$log"
folder=$(sed -n 's/^DVD folder: //p' "$log" | tail -n 1)
[[ -n "$folder" ]] || exit 1
"$build/tools/arv-mkimage" --dvd-video --label "$(basename "$folder" | tr '[:lower:]' '[:upper:]' | cut -c1-32)" \
  "$folder" "$folder.iso"
echo "DVD image: $folder.iso"
# Then write the folder to a fresh DVD-R in a virtual writer through the engine
# library, as the program does, and take the medium's content out as an image.
drives="$(dirname "$folder")/drives"
export ARV_VIRTUAL_DRIVES="$drives"
[[ -d "$drives/writer" ]] || "$build/tools/arv-vdrive" --root "$drives" create writer >/dev/null
"$build/tools/arv-vdrive" --root "$drives" insert writer DVD-R >/dev/null
"$build/tools/arv-burn" --quiet --label "$(basename "$folder" | tr '[:lower:]' '[:upper:]' | cut -c1-32)" \
  --dvd-video "$folder" | grep -E '^(writer|result)' >&2
"$build/tools/arv-vdrive" --root "$drives" extract writer "$folder.dvd-r.iso" >/dev/null
echo "Virtual DVD-R medium: $folder.dvd-r.iso (drive folder $drives/writer)"
