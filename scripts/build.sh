#!/usr/bin/env bash
# Installs the dependencies, configures and builds into ./build (or $ARV_BUILD_DIR):
# everything, or only the targets ARV_BUILD_TARGETS names (separated by blanks).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ARV_BUILD_DIR:-$top/build}
bash "$top/scripts/install-deps.sh"
export CCACHE_DIR=${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/ccache}
extra=()
if [[ -n "${ARV_SANITIZE:-}" ]]; then extra+=(-DARV_SANITIZE=ON); fi
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${extra[@]}" "$@"
targets=()
for t in ${ARV_BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build" -j "$(nproc)" "${targets[@]}"
