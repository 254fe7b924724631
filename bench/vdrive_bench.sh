#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The real drive path on the virtual CD-ROM drive, measured on this machine:
# - Play to first sound at the sink's monitor, without and with a 2 s spin-up,
#   the event loop's longest stall during a TOC read, an Eject and a
#   "close all" that meets a read (orvex-vdrive-probe, the real window);
# - CPU per minute of playback through libcdio and paranoia on the virtual
#   drive against the same disc played from its image (orvex-play-probe, the
#   whole process, alternating rounds).
# Runs a private PulseAudio server with a null sink; touches no user's server.
# Usage: bench/vdrive_bench.sh [BUILD_DIR] [SECONDS] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${2:-60}
rounds=${3:-2}
probe="$build/orvex-play-probe"
window="$build/orvex-vdrive-probe"
lib="$PWD/$build/libvirtual-cdrom.so"
cue="$PWD/$build/demo-disc/orvex-demo.cue"
. bench/lib/private_session.sh
require_files "$probe" "$window" "$lib" "$cue"
require_tools pulseaudio pactl pacat

echo "== the window on the virtual drive ($rounds rounds)"
QT_QPA_PLATFORM=offscreen "$window" "$rounds" 2>/dev/null

session_start vbench
session_pulse
session_settle

export ORVEX_PCM=pulse
cost() { awk '/^steady_cpu_s_per_min/ {print $2}'; }
drive_cpu=()
image_cpu=()
echo "== CPU s per minute of playback, $seconds s per run, from 2 s in"
for _ in $(seq 1 "$rounds"); do
  drive_cpu+=("$(env -u ORVEX_CDAUDIO LD_PRELOAD="$lib" ORVEX_VIRTUAL_CDROM="/dev/cdrom=$cue" \
    "$probe" "$seconds" 2>/dev/null | cost)")
  image_cpu+=("$(ORVEX_CDAUDIO="$cue" "$probe" "$seconds" 2>/dev/null | cost)")
done
d=$(median "${drive_cpu[@]}")
i=$(median "${image_cpu[@]}")
echo "drive (libcdio + paranoia + the virtual drive): ${drive_cpu[*]} (median $d)"
echo "image (libcdio's cue reader):                   ${image_cpu[*]} (median $i)"
r=$(ratio "$d" "$i")
[ "$r" = - ] || echo "ratio drive/image: $r"
