#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Cold start as a user gets it: from the exec of the whole program to the
# first painted frame of its window, and to the first frame that shows the
# disc (its track count), against bare Qt Widgets windows of the same size
# and title (orvex-bare-window): a QMainWindow with a QLabel, the reference,
# and an empty QWidget, in alternating rounds. All tell their frames through
# ORVEX_FIRST_PAINT; the launcher takes the time just before it spawns each,
# on the same clock. The program runs twice a round: with the simulated
# mixer (program-sim) and with the ALSA mixer "default" through the sound
# server (program-alsa).
# As on a desktop: a private Xvfb with openbox managing the windows, a
# private PulseAudio with a null sink, a private session bus; the program on
# the demo disc image. Touches no user's server, bus or display. "Cold" is a
# new process each round; the files it loads are in the page cache after the
# first, for all alike.
# Usage: bench/startup_bench.sh [BUILD_DIR] [ROUNDS] [OTHER_PROGRAM...]
# Other builds of the program (before and after a change; paths from the
# repository's top) join the same rounds as other-1, other-2, ..., with the
# simulated mixer.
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
session_bus
session_xvfb
session_openbox
session_settle

# Runs ROUNDS alternating rounds of each command; prints, per round and
# name, the milliseconds from spawn to the first painted frame.
python3 - "$rounds" "$program" "$bare" "$cue" "${others[@]}" <<'PY'
import os, select, signal, statistics, sys, time

rounds, program, bare, cue = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
disc = {"ORVEX_CDAUDIO": cue}
first, both = {b"first paint"}, {b"first paint", b"disc shown"}
runs = [("program-sim", [program], dict(disc, ORVEX_MIXER="sim"), both), ("program-alsa", [program], disc, both)]
# Other builds may come from before the disc's frame was told.
for n, other in enumerate(sys.argv[5:], 1):
    print("other-%d: %s" % (n, other))
    runs.append(("other-%d" % n, [os.path.abspath(other)], dict(disc, ORVEX_MIXER="sim"), first))
runs.append(("bare-main", [bare], {}, first))
runs.append(("bare-empty", [bare, "empty"], {}, first))

# Milliseconds from spawn to each frame in `want` the process reports: the
# first painted one, and for the program the first that shows the disc.
def frames_ms(argv, extra, want):
    env = dict(os.environ, ORVEX_FIRST_PAINT="1", **extra)
    read_end, write_end = os.pipe()
    devnull = os.open(os.devnull, os.O_WRONLY)
    actions = [(os.POSIX_SPAWN_DUP2, devnull, 1), (os.POSIX_SPAWN_DUP2, write_end, 2)]
    start = time.clock_gettime(time.CLOCK_MONOTONIC)
    pid = os.posix_spawn(argv[0], argv, env, file_actions=actions)
    os.close(write_end)
    os.close(devnull)
    text, seen = b"", {}
    deadline = start + 10
    while set(seen) != want and time.clock_gettime(time.CLOCK_MONOTONIC) < deadline:
        ready, _, _ = select.select([read_end], [], [], 0.5)
        if not ready:
            continue
        chunk = os.read(read_end, 4096)
        if not chunk:
            break
        text += chunk
        for line in text.splitlines():
            for what in want:
                if line.startswith(b"orvex: " + what + b" "):
                    seen[what] = (float(line.split()[-1]) - start) * 1000
    os.kill(pid, signal.SIGTERM)
    os.waitpid(pid, 0)
    os.close(read_end)
    if set(seen) != want:
        sys.exit("%s: no %s within 10 s:\n%s" % (argv[0], b", ".join(want - set(seen)).decode(),
                                                 text.decode(errors="replace")))
    return {k.decode(): v for k, v in seen.items()}

results = {}
for round_no in range(1, rounds + 1):
    for name, argv, extra, want in runs:
        for what, ms in frames_ms(argv, extra, want).items():
            results.setdefault((name, what), []).append(ms)
            print("round %d %s %s: %.1f ms" % (round_no, name, what, ms), file=sys.stderr)
        time.sleep(0.3)  # the last one's windows and connections gone

ref = statistics.median(results[("bare-main", "first paint")])
print("exec to frame, %d alternating rounds (ms); x bare-main is over bare-main's first paint" % rounds)
print("%-14s %-12s %8s %8s %8s %8s %12s" % ("", "frame", "median", "min", "max", "IQR", "x bare-main"))
for (name, what), values in results.items():
    q = statistics.quantiles(values, n=4)
    med = statistics.median(values)
    times = "%.2f" % (med / ref) if what == "first paint" else "-"
    print("%-14s %-12s %8.1f %8.1f %8.1f %8.1f %12s" % (name, what, med, min(values), max(values), q[2] - q[0], times))
PY
