#!/usr/bin/env bash
# Cost of playing a FLAC rip against the BIN path: the whole program as a
# process (started, Play clicked, SECONDS of playing, EXIT clicked) on the
# same audio as one BIN under a CUE sheet and as one FLAC file per track
# under a sheet (the common rip layout), in alternating rounds, timed by
# /usr/bin/time: CPU seconds per minute of playing.
# Runs a private PulseAudio with a null sink and a private Xvfb; touches no
# user's server or display.
# Usage: bench/image_bench.sh [BUILD_DIR] [SECONDS] [ROUNDS] [TRACKS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${2:-60}
rounds=${3:-3}
tracks=${4:-4}
program="$PWD/$build/orvex-cd-mixer"
demo_bin="$PWD/$build/demo-disc/orvex-demo.bin"
for need in "$program" "$demo_bin"; do
  [ -e "$need" ] || { echo "missing $need: build first (scripts/build.sh)" >&2; exit 1; }
done
for tool in pulseaudio pactl pacat Xvfb xdotool flac /usr/bin/time python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

root=$(mktemp -d /tmp/orvex-image-bench-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$root"
}
trap cleanup EXIT
mkdir -p "$root/run" "$root/home" "$root/bin" "$root/flac"
chmod 700 "$root/run"
export HOME="$root/home" XDG_RUNTIME_DIR="$root/run"
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY ORVEX_MIXER ORVEX_TRACE ORVEX_PCM
socket="$root/run/native"
env -u PULSE_SERVER PULSE_RUNTIME_PATH="$root/run/pulse" \
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=false --system=false \
  --realtime=false --high-priority=false --log-target=stderr \
  -L "module-null-sink sink_name=bench rate=44100 channels=2 format=s16le" \
  -L "module-native-protocol-unix socket=$socket auth-anonymous=1" 2>"$root/pulse.log" &
pids+=($!)
export PULSE_SERVER="unix:$socket"
for _ in $(seq 1 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl info >/dev/null || { echo "pulseaudio did not start" >&2; cat "$root/pulse.log" >&2; exit 1; }
pactl set-default-sink bench
# An idle null sink sleeps in 2 s blocks; a quiet stream keeps it awake.
pacat --raw --latency-msec=10 /dev/zero &
pids+=($!)

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$root/display" 2>"$root/xvfb.log" &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$root/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -1 "$root/display")"
export QT_QPA_PLATFORM=xcb
sleep 2.2

# The demo disc's audio repeated to the playing time plus a margin, in
# TRACKS tracks of whole sectors: one BIN, and one FLAC per track.
python3 - "$demo_bin" "$root" "$seconds" "$tracks" <<'PY'
import sys
src, root, seconds, tracks = sys.argv[1], sys.argv[2], float(sys.argv[3]), int(sys.argv[4])
data = open(src, 'rb').read()
sectors = int((seconds + 10) * 75) // tracks + 1
audio = b''
while len(audio) < sectors * tracks * 2352:
    audio += data
audio = audio[:sectors * tracks * 2352]
open(root + '/bin/disc.bin', 'wb').write(audio)
bin_sheet = 'FILE "disc.bin" BINARY\n'
flac_sheet = ''
for t in range(tracks):
    part = audio[t * sectors * 2352:(t + 1) * sectors * 2352]
    open('%s/flac/%02d.raw' % (root, t + 1), 'wb').write(part)
    m, s = divmod(t * sectors, 75 * 60)
    bin_sheet += '  TRACK %02d AUDIO\n    INDEX 01 %02d:%02d:%02d\n' % (t + 1, m, s // 75, s % 75)
    flac_sheet += 'FILE "%02d - Track.flac" WAVE\n  TRACK %02d AUDIO\n    INDEX 01 00:00:00\n' % (t + 1, t + 1)
open(root + '/bin/disc.cue', 'w').write(bin_sheet)
open(root + '/flac/disc.cue', 'w').write(flac_sheet)
PY
for raw in "$root"/flac/*.raw; do
  n=$(basename "$raw" .raw)
  flac -s --force-raw-format --endian=little --sign=signed --channels=2 --bps=16 --sample-rate=44100 \
    -o "$root/flac/$n - Track.flac" "$raw"
  rm "$raw"
done

run_program() {  # run_program SHEET
  env ORVEX_CDAUDIO="$1" /usr/bin/time -f "%U %S" -o "$root/time.txt" "$program" >/dev/null 2>"$root/run.log" &
  local pid=$!
  local win=""
  for _ in $(seq 1 100); do
    win=$(xdotool search --onlyvisible --name "Orvex CD Player \+ Mixer" 2>/dev/null | head -1) && [ -n "$win" ] && break
    sleep 0.05
  done
  [ -n "$win" ] || { echo "the window did not appear" >&2; cat "$root/run.log" >&2; exit 1; }
  sleep 1.5  # settled: the first refresh has found the disc
  eval "$(xdotool getwindowgeometry --shell "$win")"
  xdotool mousemove $((X + 112)) $((Y + 92)) click 1  # Play
  sleep "$seconds"
  xdotool mousemove $((X + 36)) $((Y + 91)) click 1  # EXIT
  wait "$pid" || true
  awk -v s="$seconds" '{printf "%.3f\n", ($1 + $2) * 60 / s}' "$root/time.txt"
}

names=(bin flac)
declare -A cpu
for round in $(seq 1 "$rounds"); do
  for name in "${names[@]}"; do
    c=$(run_program "$root/$name/disc.cue")
    cpu[$name]+="$c "
    echo "round $round $name: cpu_s_per_min $c" >&2
  done
done

median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
echo "$seconds s per run, $rounds alternating rounds, $tracks tracks; medians, then every round"
ref=$(median ${cpu[bin]})
printf '%-12s %12s %8s\n' "" "CPU s/min" "x BIN"
for name in "${names[@]}"; do
  c=$(median ${cpu[$name]})
  printf '%-12s %12s %8s   (%s)\n' "$name" "$c" \
    "$(awk -v c="$c" -v r="$ref" 'BEGIN {printf (r > 0 ? "%.2f" : "-"), c / r}')" "${cpu[$name]}"
done
