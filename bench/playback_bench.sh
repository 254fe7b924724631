#!/usr/bin/env bash
# Cost of digital CD playback, measured on this machine: CPU time per minute of
# playback of the player (orvex-play-probe: the program's MCI path and its
# reader/writer threads) against aplay playing the same PCM to the same sink,
# and the time from "play cd" to the first frame the PCM reports as played.
# Runs a private PulseAudio server with a null sink; touches no user's server.
# Usage: bench/playback_bench.sh [BUILD_DIR] [SECONDS] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${2:-60}
runs=${3:-5}
probe="$build/orvex-play-probe"
cue="$PWD/$build/demo-disc/orvex-demo.cue"
bin="${cue%.cue}.bin"
for need in "$probe" "$cue" "$bin"; do
  [ -e "$need" ] || { echo "missing $need: build first (scripts/build.sh)" >&2; exit 1; }
done
for tool in pulseaudio pacat aplay /usr/bin/time; do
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
# An idle null sink sleeps in 2 s blocks; a quiet low-latency stream keeps it
# awake, as a real sound card's sink always is.
pacat --raw --latency-msec=10 /dev/zero &
pids+=($!)
sleep 2.2

export ORVEX_CDAUDIO="$cue" ORVEX_PCM=pulse
echo "player: $seconds s per run, $runs runs"
player_cpu=()
player_steady=()
first=()
for _ in $(seq 1 "$runs"); do
  out=$("$probe" "$seconds" 2>/dev/null)
  player_cpu+=("$(awk '/^cpu_s_per_min/ {print $2}' <<<"$out")")
  player_steady+=("$(awk '/^steady_cpu_s_per_min/ {print $2}' <<<"$out")")
  first+=("$(awk '/^first_sound_ms/ {print $2}' <<<"$out")")
done

# aplay: the same PCM, as often as it takes to fill the same time.
disc_s=$(awk -v b="$(stat -c %s "$bin")" 'BEGIN {print b / 176400}')
copies=$(awk -v d="$disc_s" -v s="$seconds" 'BEGIN {c = int(s / d); if (c * d < s) c++; print c}')
files=()
for _ in $(seq 1 "$copies"); do files+=("$bin"); done
# Once with aplay's own buffer (500 ms), once with the player's 200 ms / 100 ms.
aplay_cost() {
  local t
  t=$(/usr/bin/time -f "%U %S" aplay -q -D pulse -f cd -t raw "$@" "${files[@]}" 2>&1 >/dev/null | tail -1)
  awk -v t="$t" -v d="$disc_s" -v c="$copies" 'BEGIN {split(t, a, " "); print (a[1] + a[2]) * 60 / (d * c)}'
}
aplay_cpu=()
aplay_same=()
for _ in $(seq 1 "$runs"); do
  aplay_cpu+=("$(aplay_cost)")
  aplay_same+=("$(aplay_cost --buffer-time=200000 --period-time=100000)")
done

median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
p=$(median "${player_cpu[@]}")
a=$(median "${aplay_cpu[@]}")
echo "player CPU s per minute of playback: ${player_cpu[*]} (median $p)"
echo "player, from 2 s in (steady state):  ${player_steady[*]} (median $(median "${player_steady[@]}"))"
s=$(median "${aplay_same[@]}")
echo "aplay  CPU s per minute of playback: ${aplay_cpu[*]} (median $a)"
echo "aplay with the player's buffer:      ${aplay_same[*]} (median $s)"
awk -v p="$p" -v a="$a" -v s="$s" 'BEGIN {if (a > 0 && s > 0) printf "ratio player/aplay: %.2f, player/aplay same buffer: %.2f\n", p / a, p / s}'
echo "first sound after play cd, ms: ${first[*]} (median $(median "${first[@]}"))"
