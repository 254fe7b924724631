#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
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
. bench/lib/private_session.sh
require_files "$program" "$demo_bin"
require_tools pulseaudio pactl pacat Xvfb xdotool flac /usr/bin/time python3

session_start image-bench
mkdir -p "$root/bin" "$root/flac"
session_pulse
session_xvfb
session_settle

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
  local win
  win=$(program_window "$pid")
  program_play "$win" "$pid" "$seconds"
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

echo "$seconds s per run, $rounds alternating rounds, $tracks tracks; medians, then every round"
ref=$(median ${cpu[bin]})
printf '%-12s %12s %8s\n' "" "CPU s/min" "x BIN"
for name in "${names[@]}"; do
  c=$(median ${cpu[$name]})
  printf '%-12s %12s %8s   (%s)\n' "$name" "$c" \
    "$(ratio "$c" "$ref")" "${cpu[$name]}"
done
