#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Cost of digital CD playback as the machine pays it: the whole program as a
# process (started, Play clicked, SECONDS of playing, EXIT clicked), once on
# the sound server natively and once on ALSA's pulse device, against aplay
# (its default buffer, and the buffer and period the program gets on ALSA)
# and paplay playing the same audio to the same sink, in alternating rounds.
# Each client is timed as a whole process by /usr/bin/time (CPU seconds per
# minute of playing, wake-ups, i.e. voluntary context switches, per second)
# and, apart, while it plays steadily (from 2 s in to 1 s before the end,
# summed over its threads, ones that end in between included), which leaves
# out starting and ending. Over the same two windows the sound server's own
# CPU is counted, less what it burns with nothing but the keep-alive stream
# (server-idle, a run of `sleep`), and added to the client's: what playing
# costs the whole machine. Also the sink's latency at the end of each run
# (PulseAudio's configured latency of the sink, PipeWire's graph period).
# First sound is measured at the sink's monitor: the first sample above a
# threshold after the click (the program) or the start (the others).
# Runs a private PulseAudio or PipeWire (SERVER: pulseaudio, the default, or
# pipewire) with a null sink and a private Xvfb; touches no user's server
# or display.
# With BASE_BUILD_DIR, that build's program plays too (base-native, base-idle)
# in the same rounds: a change measured against the build it started from.
# Usage: bench/playback_bench.sh [BUILD_DIR] [SECONDS] [ROUNDS] [BASE_BUILD_DIR] [SERVER]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${2:-60}
rounds=${3:-3}
base=${4:-}
server=${5:-pulseaudio}
program=$(realpath "$build")/orvex-cd-mixer
demo_bin=$(realpath "$build")/demo-disc/orvex-demo.bin
. bench/lib/private_session.sh
require_files "$program" "$demo_bin"
if [ -n "$base" ]; then
  base_program=$(realpath "$base")/orvex-cd-mixer
  require_files "$base_program"
fi
require_tools pactl pacat paplay parec aplay Xvfb xdotool /usr/bin/time python3
case $server in
  pulseaudio) require_tools pulseaudio ;;
  pipewire) require_tools pipewire wireplumber pipewire-pulse dbus-daemon pw-profiler ;;
  *) echo "SERVER is pulseaudio or pipewire, not $server" >&2; exit 2 ;;
esac
watch=$PWD/bench/lib/steady_watch.py
clock_ticks=$(getconf CLK_TCK)

session_start bench
case $server in
  pulseaudio) session_pulse ;;
  pipewire) session_pipewire ;;
esac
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

# The server's CPU seconds so far, all its processes and threads.
server_cpu() {
  local p
  for p in "${server_pids[@]}"; do cut -d' ' -f14,15 "/proc/$p/stat"; done |
    awk -v hz="$clock_ticks" '{t += $1 + $2} END {printf "%.2f", t / hz}'
}

# The sink's latency now, usec: PulseAudio's configured latency; PipeWire
# lists none, and its graph's period (half a second of its profiler) stands in.
sink_now() {
  if [ "$server" = pulseaudio ]; then
    sink_latency
  else
    (cd "$root" && timeout 0.5 pw-profiler -r "$pipewire_remote" -o "$root/profile.log" >/dev/null 2>&1 || true)
    awk '{print $4}' "$root/profile.log" | sort -n | awk '{v[NR] = $1} END {print NR ? v[int((NR + 1) / 2)] : "-"}'
  fi
}
pipewire_remote=$root/pipewire/run/pipewire-0

# The steady window of the run just started (its /usr/bin/time's PID), in
# the background, then the sink's latency just after it.
steady_start() { python3 "$watch" 2 "$((${seconds%.*} - 3))" "$1" "${server_pids[@]}" >"$root/steady.txt" & watch_pid=$!; }
steady_end() {
  wait "$watch_pid"
  sink_now >"$root/latency.txt"
}

# Prints one run's figures: "cpu wakeups first_ms server_s elapsed_s
# steady_s steady_cpu steady_wakeups steady_server_cpu steady_server_wakeups
# latency_usec"; the report turns them into rates.
report() {  # report FIRST_MS SERVER_CPU_BEFORE SERVER_CPU_AFTER
  read -r user sys wakeups _ elapsed < <(tail -1 "$root/time.txt")
  awk -v u="$user" -v s="$sys" -v w="$wakeups" -v e="$elapsed" -v f="$1" -v b="$2" -v a="$3" \
    'BEGIN {printf "%.3f %d %s %.2f %.2f ", u + s, w, f, a - b, e}'
  printf '%s %s\n' "$(cat "$root/steady.txt")" "$(cat "$root/latency.txt")"
}

run_program() {  # run_program native|alsa|idle [PROGRAM]
  local pcm=()
  [ "$1" = alsa ] && pcm=(ORVEX_PCM=pulse)
  record_start
  local before
  before=$(server_cpu)
  env "${pcm[@]}" ORVEX_CDAUDIO="$root/long.cue" \
    /usr/bin/time -f "%U %S %w %c %e" -o "$root/time.txt" "${2:-$program}" >/dev/null 2>"$root/run.log" &
  local pid=$!
  local win at
  win=$(program_window "$pid")
  at=$(size_of "$root/rec.raw")
  [ "$1" = idle ] || window_click "$win" "${play_button[@]}"
  steady_start "$pid"
  sleep "$((${seconds%.*} - 1))"
  steady_end
  window_click "$win" "${exit_button[@]}"
  wait "$pid" || true
  record_stop
  report "$(first_sound "$root/rec.raw" "$at")" "$before" "$(server_cpu)"
}

run_client() {  # run_client command...
  record_start
  local at before
  at=$(size_of "$root/rec.raw")
  before=$(server_cpu)
  /usr/bin/time -f "%U %S %w %c %e" -o "$root/time.txt" "$@" >/dev/null 2>"$root/run.log" &
  local pid=$!
  steady_start "$pid"
  steady_end
  wait "$pid" || true
  record_stop
  report "$(first_sound "$root/rec.raw" "$at")" "$before" "$(server_cpu)"
}

# What the program gets on ALSA's pulse device: 200 ms of buffer, then the
# period the plugin allows (three periods). aplay is given the same.
same=(--buffer-time=200000 --period-time=66667)
echo "aplay on pulse, as the program's ALSA output is set up:"
aplay -v -D pulse -f cd -t raw -d 1 "${same[@]}" "$root/play.raw" 2>&1 >/dev/null | grep -E "buffer_size|period_size" | sed 's/^/  /'
echo "aplay on pulse, its own default:"
aplay -v -D pulse -f cd -t raw -d 1 "$root/play.raw" 2>&1 >/dev/null | grep -E "buffer_size|period_size" | sed 's/^/  /'

# program-idle: the same run without Play, what the window costs by itself;
# server-idle: nothing plays but the keep-alive stream, the server's own.
names=(program-native program-alsa program-idle aplay aplay-same paplay server-idle)
[ -z "$base" ] || names=(base-native base-idle "${names[@]}")
echo "sink latency before the rounds: $(sink_now) usec"
: >"$root/runs.txt"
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
      server-idle) out=$(run_client sleep "$seconds") ;;
    esac
    echo "$name $out" >>"$root/runs.txt"
    echo "round $round $name: $out" >&2
  done
done

echo "$server, $seconds s per run, $rounds alternating rounds; medians, then every round in ()"
python3 - "$root/runs.txt" "$seconds" "${names[@]}" <<'EOF'
import statistics, sys
runs_file, seconds, names = sys.argv[1], float(sys.argv[2]), sys.argv[3:]
runs = {}
for line in open(runs_file):
    f = line.split()
    cpu, wake, first, server, elapsed, st, scpu, swake, sscpu, sswake = map(float, f[1:11])
    runs.setdefault(f[0], []).append(dict(cpu=cpu, wake=wake, first=first, server=server, elapsed=elapsed,
                                          st=st, scpu=scpu, swake=swake, sscpu=sscpu, sswake=sswake,
                                          latency=f[11] if len(f) > 11 else '-'))
# The server's idle rates, CPU s per s, from the runs of nothing but sleep,
# over each of the two windows (the whole one holds the recorder's start).
idle = statistics.median(r['sscpu'] / r['st'] for r in runs['server-idle'])
idle_whole = statistics.median(r['server'] / r['elapsed'] for r in runs['server-idle'])
for r in sum(runs.values(), []):
    per_min = 60 / seconds  # whole runs: per minute of playing
    r['w_client'] = r['cpu'] * per_min
    r['w_server'] = (r['server'] - idle_whole * r['elapsed']) * per_min
    r['w_sum'] = r['w_client'] + r['w_server']
    r['w_wake'] = r['wake'] / r['elapsed']
    r['s_client'] = r['scpu'] * 60 / r['st']
    r['s_server'] = (r['sscpu'] / r['st'] - idle) * 60
    r['s_sum'] = r['s_client'] + r['s_server']
    r['s_wake'] = r['swake'] / r['st']
    r['s_swake'] = r['sswake'] / r['st']

def med(name, key):
    return statistics.median(r[key] for r in runs[name])

def every(name, key, fmt):
    return ' '.join(fmt % r[key] for r in runs[name])

def ratio(a, b):
    return '%.2f' % (a / b) if b > 0 else '-'

print('server idle (keep-alive stream only): %.3f CPU s/min, %.1f wake-ups/s; subtracted below as "server +"'
      % (idle * 60, med('server-idle', 's_swake')))
for title, cols, ref_key in (
    ('whole process, exec to exit, per minute of playing', (
        ('client s/min', 'w_client', '%.3f'), ('server+ s/min', 'w_server', '%.3f'),
        ('sum s/min', 'w_sum', '%.3f'), ('wake-ups/s', 'w_wake', '%.1f'),
        ('first sound ms', 'first', '%.1f')), 'w_sum'),
    ('steady playing, 2 s in to 1 s before the end', (
        ('client s/min', 's_client', '%.3f'), ('server+ s/min', 's_server', '%.3f'),
        ('sum s/min', 's_sum', '%.3f'), ('wake-ups/s', 's_wake', '%.1f'),
        ('whole wake-ups/s', 'w_wake', '%.1f'), ('server wake/s', 's_swake', '%.1f')), 's_sum')):
    print(title)
    print('%-14s' % '' + ''.join('%17s' % c[0] for c in cols[:3]) + '%13s' % 'sum x aplay'
          + ''.join('%17s' % c[0] for c in cols[3:]) + ('   sink usec' if ref_key == 's_sum' else ''))
    ref = med('aplay', ref_key)
    for name in names:
        line = '%-14s' % name + ''.join('%17s' % (c[2] % med(name, c[1])) for c in cols[:3])
        line += '%13s' % ratio(med(name, ref_key), ref)
        line += ''.join('%17s' % (c[2] % med(name, c[1])) for c in cols[3:])
        if ref_key == 's_sum':
            line += '   ' + ' '.join(r['latency'] for r in runs[name])
        print(line)
        print('%-14s' % '' + '  (' + ' | '.join(every(name, c[1], c[2]) for c in cols) + ')')
EOF
