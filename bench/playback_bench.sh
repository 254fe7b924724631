#!/usr/bin/env bash
# Cost of digital CD playback as a user gets it: the whole program as a
# process (started, Play clicked, SECONDS of playing, EXIT clicked), once on
# the sound server natively and once on ALSA's pulse device, against aplay
# (its default buffer, and the buffer and period the program gets on ALSA)
# and paplay playing the same audio to the same sink, in alternating rounds.
# Each is timed as a whole process by /usr/bin/time: CPU seconds per minute
# of playing and wake-ups (voluntary context switches) per second. First sound is
# measured at the sink's monitor: the first sample above a threshold after
# the click (the program) or the start (the others).
# Runs a private PulseAudio with a null sink and a private Xvfb; touches no
# user's server or display.
# Usage: bench/playback_bench.sh [BUILD_DIR] [SECONDS] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${2:-60}
rounds=${3:-3}
program="$PWD/$build/orvex-cd-mixer"
demo_bin="$PWD/$build/demo-disc/orvex-demo.bin"
. bench/lib/private_session.sh
require_files "$program" "$demo_bin"
require_tools pulseaudio pactl pacat paplay parec aplay Xvfb xdotool /usr/bin/time python3

session_start bench
session_pulse
session_xvfb
session_settle

# The demo disc's audio over and over, the playing time plus a margin, so
# the disc never ends inside a run.
audio="$root/long.bin"
python3 - "$demo_bin" "$audio" "$seconds" <<'EOF'
import sys
src, dst, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
data = open(src, 'rb').read()
want = int((seconds + 10) * 75) * 2352
with open(dst, 'wb') as out:
    while want > 0:
        out.write(data[:want]); want -= len(data[:want])
EOF
# Two tracks: the player takes a one-track disc for a data disc.
half=$(( (${seconds%.*} + 10) / 2 ))
cat >"$root/long.cue" <<EOF
FILE "long.bin" BINARY
  TRACK 01 AUDIO
    INDEX 01 00:00:00
  TRACK 02 AUDIO
    INDEX 01 $(printf '%02d:%02d:00' $((half / 60)) $((half % 60)))
EOF
head -c $((176400 * ${seconds%.*})) "$audio" >"$root/play.raw"

# The first sample above the threshold in a recording, from a byte offset; ms.
first_sound() {
  python3 - "$1" "$2" <<'EOF'
import struct, sys
data = open(sys.argv[1], 'rb').read()[int(sys.argv[2]) // 4 * 4:]
for i in range(0, len(data) - 3, 4):
    l, r = struct.unpack_from('<hh', data, i)
    if abs(l) > 1000 or abs(r) > 1000:
        print('%.1f' % (i / 4 / 44.1)); break
else:
    print('-1')
EOF
}

record_start() {
  parec --raw --format=s16le --rate=44100 --channels=2 --latency-msec=5 -d bench.monitor >"$root/rec.raw" &
  rec_pid=$!
  sleep 0.5
}
record_stop() { kill "$rec_pid" 2>/dev/null || true; wait "$rec_pid" 2>/dev/null || true; }
size_of() { stat -c %s "$1"; }

# Prints "cpu_per_min wakeups_per_s first_sound_ms" of the last timed run.
report() {  # report FIRST_MS
  # Wake-ups: voluntary context switches (slept, then woken); the involuntary
  # ones count the machine's load, not the program.
  awk -v s="$seconds" -v f="$1" '{printf "%.3f %.1f %s\n", ($1 + $2) * 60 / s, $3 / $5, f}' "$root/time.txt"
}

run_program() {  # run_program native|alsa|idle
  local pcm=()
  [ "$1" = alsa ] && pcm=(ORVEX_PCM=pulse)
  record_start
  env "${pcm[@]}" ORVEX_CDAUDIO="$root/long.cue" \
    /usr/bin/time -f "%U %S %w %c %e" -o "$root/time.txt" "$program" >/dev/null 2>"$root/run.log" &
  local pid=$!
  local win at
  win=$(program_window "$pid")
  at=$(size_of "$root/rec.raw")
  program_play "$win" "$pid" "$seconds" "$1"
  record_stop
  report "$(first_sound "$root/rec.raw" "$at")"
}

run_client() {  # run_client command...
  record_start
  local at
  at=$(size_of "$root/rec.raw")
  /usr/bin/time -f "%U %S %w %c %e" -o "$root/time.txt" "$@" >/dev/null 2>"$root/run.log" || true
  record_stop
  report "$(first_sound "$root/rec.raw" "$at")"
}

# What the program gets on ALSA's pulse device: 200 ms of buffer, then the
# period the plugin allows (three periods). aplay is given the same.
same=(--buffer-time=200000 --period-time=66667)
echo "aplay on pulse, as the program's ALSA output is set up:"
aplay -v -D pulse -f cd -t raw -d 1 "${same[@]}" "$root/play.raw" 2>&1 >/dev/null | grep -E "buffer_size|period_size" | sed 's/^/  /'
echo "aplay on pulse, its own default:"
aplay -v -D pulse -f cd -t raw -d 1 "$root/play.raw" 2>&1 >/dev/null | grep -E "buffer_size|period_size" | sed 's/^/  /'

# program-idle: the same run without Play, what the window costs by itself.
names=(program-native program-alsa program-idle aplay aplay-same paplay)
declare -A cpu wake first
for round in $(seq 1 "$rounds"); do
  for name in "${names[@]}"; do
    case $name in
      program-native) out=$(run_program native) ;;
      program-alsa) out=$(run_program alsa) ;;
      program-idle) out=$(run_program idle) ;;
      aplay) out=$(run_client aplay -q -D pulse -f cd -t raw "$root/play.raw") ;;
      aplay-same) out=$(run_client aplay -q -D pulse -f cd -t raw "${same[@]}" "$root/play.raw") ;;
      paplay) out=$(run_client paplay --raw --format=s16le --rate=44100 --channels=2 "$root/play.raw") ;;
    esac
    read -r c w f <<<"$out"
    cpu[$name]+="$c "
    wake[$name]+="$w "
    first[$name]+="$f "
    echo "round $round $name: cpu_s_per_min $c wakeups_per_s $w first_sound_ms $f" >&2
  done
done

echo "$seconds s per run, $rounds alternating rounds; medians, then every round"
ref=$(median ${cpu[aplay]})
printf '%-15s %14s %9s %14s %16s\n' "" "CPU s/min" "x aplay" "wake-ups/s" "first sound ms"
for name in "${names[@]}"; do
  c=$(median ${cpu[$name]})
  printf '%-15s %14s %9s %14s %16s   (%s| %s| %s)\n' "$name" "$c" \
    "$(ratio "$c" "$ref")" \
    "$(median ${wake[$name]})" "$(median ${first[$name]})" "${cpu[$name]}" "${wake[$name]}" "${first[$name]}"
done
