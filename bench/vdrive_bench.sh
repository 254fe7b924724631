#!/usr/bin/env bash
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
for need in "$probe" "$window" "$lib" "$cue"; do
  [ -e "$need" ] || { echo "missing $need: build first (scripts/build.sh)" >&2; exit 1; }
done

echo "== the window on the virtual drive ($rounds rounds)"
QT_QPA_PLATFORM=offscreen "$window" "$rounds" 2>/dev/null

root=$(mktemp -d /tmp/orvex-vbench-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$root"
}
trap cleanup EXIT
mkdir -p "$root/run" "$root/home"
chmod 700 "$root/run"
socket="$root/run/native"
HOME="$root/home" XDG_RUNTIME_DIR="$root/run" PULSE_RUNTIME_PATH="$root/run/pulse" \
  env -u PULSE_SERVER -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY \
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=false --system=false \
  --realtime=false --high-priority=false --log-target=stderr \
  -L "module-null-sink sink_name=bench rate=44100 channels=2 format=s16le" \
  -L "module-native-protocol-unix socket=$socket auth-anonymous=1" 2>"$root/pulse.log" &
pids+=($!)
export PULSE_SERVER="unix:$socket"
for _ in $(seq 1 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl info >/dev/null || { echo "pulseaudio did not start" >&2; cat "$root/pulse.log" >&2; exit 1; }
pacat --raw --latency-msec=10 /dev/zero &  # keeps the null sink awake
pids+=($!)
sleep 2.2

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
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
d=$(median "${drive_cpu[@]}")
i=$(median "${image_cpu[@]}")
echo "drive (libcdio + paranoia + the virtual drive): ${drive_cpu[*]} (median $d)"
echo "image (libcdio's cue reader):                   ${image_cpu[*]} (median $i)"
awk -v d="$d" -v i="$i" 'BEGIN {if (i > 0) printf "ratio drive/image: %.2f\n", d / i}'
