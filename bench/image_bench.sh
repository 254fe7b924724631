#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Cost of playing a FLAC rip against the BIN path: the whole program as a
# process (started, Play clicked, SECONDS of playing, EXIT clicked) on the
# same audio as one BIN under a CUE sheet and as one FLAC file per track
# under a sheet (the common rip layout), in alternating rounds, timed by
# /usr/bin/time: CPU seconds per minute of playing.
# The audio is music-like by default (SIGNAL music: pink noise under a beat,
# a bass line and a melody, which FLAC packs about 1.5:1 as it does music),
# or the demo disc's tones (SIGNAL tones, which it packs some 35:1 and so
# decodes for less than music costs).
# Runs a private PulseAudio with a null sink and a private Xvfb; touches no
# user's server or display.
# Usage: bench/image_bench.sh [BUILD_DIR] [SECONDS] [ROUNDS] [TRACKS] [SIGNAL]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${2:-60}
rounds=${3:-3}
tracks=${4:-4}
signal=${5:-music}
case $signal in music | tones) ;; *) echo "SIGNAL is music or tones, not $signal" >&2; exit 2 ;; esac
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

# SIGNAL's audio for the playing time plus a margin, in TRACKS tracks of
# whole sectors: one BIN, and one FLAC per track.
python3 - "$demo_bin" "$root" "$seconds" "$tracks" "$signal" <<'PY'
import array, math, random, sys
src, root, seconds, tracks, signal = sys.argv[1], sys.argv[2], float(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
sectors = int((seconds + 10) * 75) // tracks + 1
frames = sectors * tracks * 588

def music(frames, seed=1):
    # Pink noise per channel (Paul Kellet's economy filter: a long-term
    # spectrum like music's) under a beat's envelope, over a bass line and a
    # melody whose notes change every quarter second.
    rate, rnd, out = 44100, random.Random(seed), array.array('h')
    notes = [220.0 * 2 ** (k / 12) for k in (0, 3, 5, 7, 10, 12, 15, 17)]
    pink = [[0.0, 0.0, 0.0], [0.0, 0.0, 0.0]]
    bass = melody = notes[0]
    bass_phase = melody_phase = 0.0
    beat = rate // 4
    for i in range(frames):
        if i % beat == 0:
            melody = rnd.choice(notes) * 2
            if i % (4 * beat) == 0:
                bass = rnd.choice(notes[:4]) / 2
        envelope = 1.0 - (i % beat) / beat * 0.7
        bass_phase += bass / rate
        melody_phase += melody / rate
        tone = 0.35 * math.sin(2 * math.pi * bass_phase) + 0.2 * envelope * math.sin(2 * math.pi * melody_phase)
        for b in pink:
            w = rnd.gauss(0, 1)
            b[0] = 0.99765 * b[0] + w * 0.0990460
            b[1] = 0.96300 * b[1] + w * 0.2965164
            b[2] = 0.57000 * b[2] + w * 1.0526913
            noise = (b[0] + b[1] + b[2] + w * 0.1848) * 0.025
            out.append(max(-32768, min(32767, int((tone + noise * envelope) * 12000))))
    return out.tobytes()

if signal == 'music':
    audio = music(frames)
else:
    data = open(src, 'rb').read()
    audio = b''
    while len(audio) < frames * 4:
        audio += data
    audio = audio[:frames * 4]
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

packed=$(awk -v raw="$(stat -c %s "$root/bin/disc.bin")" -v flac="$(cat "$root"/flac/*.flac | wc -c)" \
  'BEGIN {printf "%.1f", raw / flac}')
echo "$seconds s per run, $rounds alternating rounds, $tracks tracks of $signal (FLAC packs it $packed:1);"
echo "medians, then every round"
ref=$(median ${cpu[bin]})
printf '%-12s %12s %8s\n' "" "CPU s/min" "x BIN"
for name in "${names[@]}"; do
  c=$(median ${cpu[$name]})
  printf '%-12s %12s %8s   (%s)\n' "$name" "$c" \
    "$(ratio "$c" "$ref")" "${cpu[$name]}"
done
