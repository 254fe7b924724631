#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# How soon a fader step reaches the sound server: the master fader of the
# whole program, on the ALSA mixer "default" through a private PulseAudio,
# stepped by a click on its groove, against `pactl set-sink-volume` doing
# the same to the same sink. Each is timed from just before its command (the
# click's xdotool, pactl) to the sink's change event as `pactl subscribe`
# sees it. Each round starts a new program twice, once left idle and once
# playing the disc (Play clicked a second before), and steps its fader STEPS
# times, so the first step after start-up stands apart from the later ones.
# As on a desktop: a private Xvfb with openbox, a private session bus, the
# program on the demo disc image. Touches no user's server, bus or display.
# Usage: bench/fader_bench.sh [BUILD_DIR] [ROUNDS] [STEPS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-5}
steps=${3:-5}
program="$PWD/$build/orvex-cd-mixer"
cue="$PWD/$build/demo-disc/orvex-demo.cue"
. bench/lib/private_session.sh
require_files "$program" "$cue"
require_tools pulseaudio pactl pacat Xvfb openbox dbus-daemon xdotool python3

session_start fader-bench
session_pulse
session_bus
session_xvfb
session_openbox
session_settle

# Every event the server sends, stamped on arrival on the monotonic clock.
stdbuf -oL pactl subscribe | python3 -u -c '
import sys, time
for line in sys.stdin:
    print("%.6f %s" % (time.monotonic(), line.strip()), flush=True)' >"$root/events.txt" &
session_track $!

# The master fader's groove below its thumb (the thumb starts at the top,
# the sink at 100 %): a click there is one page step down.
master_groove=(167 200)
now() { python3 -c 'import time; print("%.6f" % time.monotonic())'; }

# Milliseconds from T to the first change of a sink after it; "-" when none.
sink_change_after() {  # sink_change_after T
  awk -v t="$1" '$1 > t && /on sink #/ {printf "%.1f\n", ($1 - t) * 1000; found = 1; exit}
    END {if (!found) print "-"}' "$root/events.txt"
}

: >"$root/steps.txt"
# One program's STEPS fader steps, as "first-MODE MS" and "later MS" lines.
program_steps() {  # program_steps idle|playing
  ORVEX_CDAUDIO="$cue" "$program" >/dev/null 2>"$root/run.log" &
  local pid=$! win step t kind
  win=$(program_window "$pid")
  if [ "$1" = playing ]; then
    window_click "$win" "${play_button[@]}"
    sleep 1
  fi
  for step in $(seq 1 "$steps"); do
    t=$(now)
    window_click "$win" "${master_groove[@]}"
    sleep 0.4
    kind=later
    [ "$step" = 1 ] && kind=first-$1
    echo "$kind $(sink_change_after "$t")" >>"$root/steps.txt"
  done
  window_click "$win" "${exit_button[@]}"
  wait "$pid" || true
}

for round in $(seq 1 "$rounds"); do
  program_steps idle
  program_steps playing
  for step in $(seq 1 "$steps"); do
    t=$(now)
    pactl set-sink-volume bench "$((90 - step))%"
    sleep 0.4
    echo "pactl $(sink_change_after "$t")" >>"$root/steps.txt"
  done
  echo "round $round: $(tail -n $((3 * steps)) "$root/steps.txt" | tr '\n' ' ')" >&2
done

echo "$rounds rounds of $steps steps; ms from the command to the sink's change event"
python3 - "$root/steps.txt" <<'EOF'
import statistics, sys
by = {}
for line in open(sys.argv[1]):
    kind, ms = line.split()
    by.setdefault(kind, []).append(ms)
print('%-26s %8s %8s %8s %8s' % ('', 'median', 'min', 'max', 'missed'))
for kind, title in (('first-idle', 'first step, idle window'), ('first-playing', 'first step, playing'),
                    ('later', 'later steps'), ('pactl', 'pactl set-sink-volume')):
    got = [float(v) for v in by.get(kind, []) if v != '-']
    missed = len(by.get(kind, [])) - len(got)
    if got:
        print('%-26s %8.1f %8.1f %8.1f %8d' % (title, statistics.median(got), min(got), max(got), missed))
    else:
        print('%-26s %8s %8s %8s %8d' % (title, '-', '-', '-', missed))
EOF
