#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Cold start as a user gets it: from the exec of the whole program to the
# first painted frame of its window, against a bare Qt Widgets window of the
# same size and title (orvex-bare-window), in alternating rounds. Both tell
# their first frame through ORVEX_FIRST_PAINT; the launcher takes the time
# just before it spawns each, on the same clock.
# As on a desktop: a private Xvfb with openbox managing the windows, a
# private PulseAudio with a null sink, a private session bus; the program on
# the demo disc image and the ALSA mixer "default". Touches no user's server,
# bus or display. "Cold" is a new
# process each round; the files it loads are in the page cache after the
# first, for both alike.
# Usage: bench/startup_bench.sh [BUILD_DIR] [ROUNDS] [OTHER_PROGRAM...]
# Other builds of the program (before and after a change; paths from the
# repository's top) join the same rounds as other-1, other-2, ...
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-15}
others=("${@:3}")
program="$PWD/$build/orvex-cd-mixer"
bare="$PWD/$build/orvex-bare-window"
cue="$PWD/$build/demo-disc/orvex-demo.cue"
. bench/lib/private_session.sh
require_files "$program" "$bare" "$cue" "${others[@]}"
require_tools pulseaudio pactl pacat Xvfb openbox dbus-daemon python3

session_start startup-bench
unset ORVEX_CDAUDIO
session_pulse
dbus-daemon --session --nofork --nopidfile --address="unix:path=$root/run/bus" 2>"$root/dbus.log" &
session_track $!
for _ in $(seq 1 100); do [ -S "$root/run/bus" ] && break; sleep 0.05; done
export DBUS_SESSION_BUS_ADDRESS="unix:path=$root/run/bus"
session_xvfb
openbox --sm-disable >"$root/openbox.log" 2>&1 &
session_track $!
session_settle

# Runs ROUNDS alternating rounds of each command; prints, per round and
# name, the milliseconds from spawn to the first painted frame.
python3 - "$rounds" "$program" "$bare" "$cue" "${others[@]}" <<'PY'
import os, select, signal, statistics, sys, time

rounds, program, bare, cue = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
runs = [("program", [program], {"ORVEX_CDAUDIO": cue})]
for n, other in enumerate(sys.argv[5:], 1):
    print("other-%d: %s" % (n, other))
    runs.append(("other-%d" % n, [os.path.abspath(other)], {"ORVEX_CDAUDIO": cue}))
runs.append(("bare-qt", [bare], {}))

def first_paint_ms(argv, extra):
    env = dict(os.environ, ORVEX_FIRST_PAINT="1", **extra)
    read_end, write_end = os.pipe()
    devnull = os.open(os.devnull, os.O_WRONLY)
    actions = [(os.POSIX_SPAWN_DUP2, devnull, 1), (os.POSIX_SPAWN_DUP2, write_end, 2)]
    start = time.clock_gettime(time.CLOCK_MONOTONIC)
    pid = os.posix_spawn(argv[0], argv, env, file_actions=actions)
    os.close(write_end)
    os.close(devnull)
    text, painted = b"", None
    deadline = start + 10
    while painted is None and time.clock_gettime(time.CLOCK_MONOTONIC) < deadline:
        ready, _, _ = select.select([read_end], [], [], 0.5)
        if not ready:
            continue
        chunk = os.read(read_end, 4096)
        if not chunk:
            break
        text += chunk
        for line in text.splitlines():
            if line.startswith(b"orvex: first paint "):
                painted = float(line.split()[-1])
    os.kill(pid, signal.SIGTERM)
    os.waitpid(pid, 0)
    os.close(read_end)
    if painted is None:
        sys.exit("%s: no first paint within 10 s:\n%s" % (argv[0], text.decode(errors="replace")))
    return (painted - start) * 1000

results = {name: [] for name, _, _ in runs}
for round_no in range(1, rounds + 1):
    for name, argv, extra in runs:
        ms = first_paint_ms(argv, extra)
        results[name].append(ms)
        print("round %d %s: %.1f ms" % (round_no, name, ms), file=sys.stderr)
        time.sleep(0.3)  # the last one's windows and connections gone

ref = statistics.median(results["bare-qt"])
print("exec to first painted frame, %d alternating rounds (ms)" % rounds)
print("%-10s %8s %8s %8s %8s %9s" % ("", "median", "min", "max", "IQR", "x bare"))
for name, values in results.items():
    q = statistics.quantiles(values, n=4)
    med = statistics.median(values)
    print("%-10s %8.1f %8.1f %8.1f %8.1f %9.2f" % (name, med, min(values), max(values), q[2] - q[0], med / ref))
PY
