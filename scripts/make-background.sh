#!/usr/bin/env bash
# Draws the default menu background (a PAL-sized dark blue gradient with a
# faint grid) with the ffmpeg command line from generated patterns.
#   bash scripts/make-background.sh OUT.jpg
set -euo pipefail
out=${1:?usage: make-background.sh OUT.jpg}
mkdir -p "$(dirname "$out")"
ffmpeg -v error -y -f lavfi \
  -i "gradients=s=720x576:c0=0x10244a:c1=0x2f6fb0:c2=0x0a1530:x0=0:y0=0:x1=720:y1=576:nb_colors=3:seed=7,drawgrid=w=48:h=48:t=1:c=white@0.06,vignette" \
  -frames:v 1 -q:v 3 "$out.tmp.jpg"
mv "$out.tmp.jpg" "$out"
