#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Takes the screenshot the AppStream record shows, resources/screenshots/main-window.png:
# the real window, framed by openbox on a private Xvfb, with the simulated demo disc
# playing and the simulated mixer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build_dir=${ORVEX_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja >/dev/null
cmake --build "$build_dir" --target orvex-cd-mixer orvex-grab-screen >/dev/null

run_dir=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$run_dir"
}
trap cleanup EXIT

# Xvfb picks a free display and writes its number once it listens.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$run_dir/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do grep -q . "$run_dir/display" && break; sleep 0.2; done
export DISPLAY=":$(head -n1 "$run_dir/display")"
export XDG_RUNTIME_DIR="$run_dir"
chmod 700 "$run_dir"
openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
sleep 1

export QT_QPA_PLATFORM=xcb
ORVEX_CDAUDIO="sim:disc=demo" ORVEX_MIXER=sim "$build_dir/orvex-cd-mixer" &
pids+=($!)
window=$(timeout 20 xdotool search --sync --name '^Orvex CD Player \+ Mixer$' | head -n1)
sleep 2
# A click on Play (its centre, in window pixels), then a few seconds of playing.
xdotool mousemove --window "$window" 113 92 click 1
sleep 4
# The frame openbox puts around the window is part of the picture.
read -r X Y WIDTH HEIGHT < <(xwininfo -id "$window" | awk '/Absolute upper-left X/{x=$4}
  /Absolute upper-left Y/{y=$4} /Width:/{w=$2} /Height:/{h=$2} END{print x, y, w, h}')
extents=$(xprop -id "$window" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
read -r left right top bottom <<<"$extents"
fx=$((X - left)) fy=$((Y - top)) fw=$((WIDTH + left + right)) fh=$((HEIGHT + top + bottom))
"$build_dir/resources/orvex-grab-screen" resources/screenshots/main-window.png "$fx" "$fy" "$fw" "$fh"
echo "resources/screenshots/main-window.png: ${fw}x${fh}"
