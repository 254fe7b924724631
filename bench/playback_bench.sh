#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Cost of digital CD playback as a user gets it: the whole program as a
# process (started, Play clicked, SECONDS of playing, EXIT clicked), once on
# the sound server natively and once on ALSA's pulse device, against aplay
# (its default buffer, and the buffer and period the program gets on ALSA)
# and paplay playing the same audio to the same sink, in alternating rounds.
# Each is timed as a whole process by /usr/bin/time: CPU seconds per minute
# of playing and wake-ups (voluntary context switches) per second; and, apart,
# the same while it plays steadily (from 2 s in to 1 s before the end, summed
# over its threads), which leaves out starting and ending. First sound is
# measured at the sink's monitor: the first sample above a threshold after
# the click (the program) or the start (the others).
# Runs a private PulseAudio with a null sink and a private Xvfb; touches no
# user's server or display.
# With BASE_BUILD_DIR, that build's program plays too (base-native, base-idle)
# in the same rounds: a change measured against the build it started from.
# Usage: bench/playback_bench.sh [BUILD_DIR] [SECONDS] [ROUNDS] [BASE_BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${2:-60}
rounds=${3:-3}
base=${4:-}
program=$(realpath "$build")/orvex-cd-mixer
demo_bin=$(realpath "$build")/demo-disc/orvex-demo.bin
. bench/lib/private_session.sh
require_files "$program" "$demo_bin"
if [ -n "$base" ]; then
  base_program=$(realpath "$base")/orvex-cd-mixer
  require_files "$base_program"
fi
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

# Prints "cpu_per_min wakeups_per_s first_sound_ms steady_cpu_per_min
# steady_wakeups_per_s" of the last timed run.
report() {  # report FIRST_MS
  # Wake-ups: voluntary context switches (slept, then woken); the involuntary
  # ones count the machine's load, not the program.
  awk -v s="$seconds" -v f="$1" '{printf "%.3f %.1f %s ", ($1 + $2) * 60 / s, $3 / $5, f}' "$root/time.txt"
  # Only threads alive at the end: one that ended in between (Qt's pooled
  # threads end when idle) would take its counts away.
  # One started in between counts from 0.
  join -a 2 -e 0 -o 0,1.2,1.3,2.2,2.3 <(sort "$root/steady.1") <(sort "$root/steady.2") |
    awk -v t="$(awk '{print $2 - $1}' "$root/steady.t")" \
      '{c += $4 - $2; w += $5 - $3} END {printf "%.3f %.1f\n", c / 1e9 * 60 / t, w / t}'
}

# Writes "tid cpu_ns wakeups" for each thread of the process timed by
# /usr/bin/time PID to $root/steady.N, and appends the time to $root/steady.t.
steady_sample() {  # steady_sample TIME_PID N
  local child t
  child=$(pgrep -P "$1" | head -1)
  for t in /proc/"$child"/task/*; do
    echo "${t##*/} $(cut -d' ' -f1 "$t/schedstat" 2>/dev/null) $(awk '/^voluntary_ctxt_switches/ {print $2}' "$t/status" 2>/dev/null)"
  done | awk 'NF == 3' >"$root/steady.$2"
  printf '%s ' "$(date +%s.%N)" >>"$root/steady.t"
}

# SECONDS of playing with two samples of the steady part, then EXIT for the program.
steady_run() {  # steady_run TIME_PID
  : >"$root/steady.t"
  sleep 2
  steady_sample "$1" 1
  sleep "$(awk -v s="$seconds" 'BEGIN {print s - 3}')"
  steady_sample "$1" 2
  sleep 1
}

run_program() {  # run_program native|alsa|idle [PROGRAM]
  local pcm=()
  [ "$1" = alsa ] && pcm=(ORVEX_PCM=pulse)
  record_start
  env "${pcm[@]}" ORVEX_CDAUDIO="$root/long.cue" \
    /usr/bin/time -f "%U %S %w %c %e" -o "$root/time.txt" "${2:-$program}" >/dev/null 2>"$root/run.log" &
  local pid=$!
  local win at
  win=$(program_window "$pid")
  at=$(size_of "$root/rec.raw")
  [ "$1" = idle ] || window_click "$win" "${play_button[@]}"
  steady_run "$pid"
  window_click "$win" "${exit_button[@]}"
  wait "$pid" || true
  record_stop
  report "$(first_sound "$root/rec.raw" "$at")"
}

run_client() {  # run_client command...
  record_start
  local at
  at=$(size_of "$root/rec.raw")
  /usr/bin/time -f "%U %S %w %c %e" -o "$root/time.txt" "$@" >/dev/null 2>"$root/run.log" &
  local pid=$!
  steady_run "$pid"
  wait "$pid" || true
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
[ -z "$base" ] || names=(base-native base-idle "${names[@]}")
declare -A cpu wake first scpu swake
for round in $(seq 1 "$rounds"); do
  for name in "${names[@]}"; do
    case $name in
      program-native) out=$(run_program native) ;;
      program-alsa) out=$(run_program alsa) ;;
      program-idle) out=$(run_program idle) ;;
      base-native) out=$(run_program native "$base_program") ;;
      base-idle) out=$(run_program idle "$base_program") ;;
      aplay) out=$(run_client aplay -q -D pulse -f cd -t raw "$root/play.raw") ;;
      aplay-same) out=$(run_client aplay -q -D pulse -f cd -t raw "${same[@]}" "$root/play.raw") ;;
      paplay) out=$(run_client paplay --raw --format=s16le --rate=44100 --channels=2 "$root/play.raw") ;;
    esac
    read -r c w f sc sw <<<"$out"
    cpu[$name]+="$c "
    wake[$name]+="$w "
    first[$name]+="$f "
    scpu[$name]+="$sc "
    swake[$name]+="$sw "
    echo "round $round $name: cpu_s_per_min $c wakeups_per_s $w first_sound_ms $f steady $sc $sw" >&2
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
echo "steady playing only (2 s in to 1 s before the end, all threads); medians, then every round"
sref=$(median ${scpu[aplay]})
printf '%-15s %14s %9s %14s\n' "" "CPU s/min" "x aplay" "wake-ups/s"
for name in "${names[@]}"; do
  c=$(median ${scpu[$name]})
  printf '%-15s %14s %9s %14s   (%s| %s)\n' "$name" "$c" \
    "$(ratio "$c" "$sref")" \
    "$(median ${swake[$name]})" "${scpu[$name]}" "${swake[$name]}"
done
