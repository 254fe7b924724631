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
for need in "$program" "$demo_bin"; do
  [ -e "$need" ] || { echo "missing $need: build first (scripts/build.sh)" >&2; exit 1; }
done
for tool in pulseaudio pactl pacat paplay parec aplay Xvfb xdotool /usr/bin/time python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

root=$(mktemp -d /tmp/orvex-bench-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$root"
}
trap cleanup EXIT
mkdir -p "$root/run" "$root/home"
chmod 700 "$root/run"
export HOME="$root/home" XDG_RUNTIME_DIR="$root/run"
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY ORVEX_MIXER ORVEX_TRACE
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
# An idle null sink sleeps in 2 s blocks; a quiet low-latency stream keeps it
# awake, as a real sound card's sink always is.
pacat --raw --latency-msec=10 /dev/zero &
pids+=($!)

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$root/display" 2>"$root/xvfb.log" &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$root/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -1 "$root/display")"
export QT_QPA_PLATFORM=xcb
sleep 2.2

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
  local win=""
  for _ in $(seq 1 100); do
    win=$(xdotool search --onlyvisible --name "Orvex CD Player \+ Mixer" 2>/dev/null | head -1) && [ -n "$win" ] && break
    sleep 0.05
  done
  [ -n "$win" ] || { echo "the window did not appear" >&2; cat "$root/run.log" >&2; exit 1; }
  sleep 1.5  # settled: the first refresh has found the disc
  eval "$(xdotool getwindowgeometry --shell "$win")"
  local at
  at=$(size_of "$root/rec.raw")
  [ "$1" = idle ] || xdotool mousemove $((X + 112)) $((Y + 92)) click 1  # Play
  sleep "$seconds"
  xdotool mousemove $((X + 36)) $((Y + 91)) click 1  # EXIT
  wait "$pid" || true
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

median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
echo "$seconds s per run, $rounds alternating rounds; medians, then every round"
ref=$(median ${cpu[aplay]})
printf '%-15s %14s %9s %14s %16s\n' "" "CPU s/min" "x aplay" "wake-ups/s" "first sound ms"
for name in "${names[@]}"; do
  c=$(median ${cpu[$name]})
  printf '%-15s %14s %9s %14s %16s   (%s| %s| %s)\n' "$name" "$c" \
    "$(awk -v c="$c" -v r="$ref" 'BEGIN {printf (r > 0 ? "%.2f" : "-"), c / r}')" \
    "$(median ${wake[$name]})" "$(median ${first[$name]})" "${cpu[$name]}" "${wake[$name]}" "${first[$name]}"
done
