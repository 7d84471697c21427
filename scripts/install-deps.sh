#!/usr/bin/env bash
# The one list of Debian packages this project needs to build, run and test.
# Idempotent: refreshes the package lists only when something is missing.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  # platform layer
  libglib2.0-dev
  # conversion engine
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev libpostproc-dev
  libpcre2-dev libunibreak-dev libfreetype-dev libfontconfig-dev fonts-dejavu-core fonts-liberation2
  # text in every script: shaping, right-to-left order, a CJK face (DejaVu has
  # Hebrew and Arabic)
  libharfbuzz-dev libfribidi-dev fonts-wqy-microhei
  libjpeg62-turbo-dev libpng-dev zlib1g-dev
  # vector code chosen at run time by the processor's features (colour conversion)
  libhwy-dev
  # independent judges used by the tests
  ffmpeg libdvdread-dev libdvdnav-dev lsdvd dvdauthor mpv
  genisoimage xorriso udftools p7zip-full
  # judges of the drive layer: SCSI tools, DVD burner and media info, RIPEMD
  sg3-utils dvd+rw-tools openssl
  # misc tools the tests call (python3 writes record-file fixtures)
  python3 coreutils file binutils util-linux libc-bin tzdata locales
  # the conversion benchmark measures time, CPU and peak memory with GNU time
  time
  # the user's documents folder (xdg-user-dir)
  xdg-user-dirs
  # the program's windows and their tests (xvfb only recommends xauth, which xvfb-run needs);
  # a private message bus for the tests of the session's lock and the screen saver
  qt6-base-dev xvfb xauth dbus-daemon
  # audio output, web calls, project files
  libasound2-dev libcurl4-openssl-dev libpugixml-dev
  # judges: XML checks, SCSI commands to the virtual writer, the test web server
  libxml2-utils sg3-utils curl
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
