# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the bench scripts: a private session to measure in, so that no
# run touches the user's sound server, display or session bus.
#
#   session_start NAME       temporary root $root (removed on exit), private
#                            HOME and XDG_RUNTIME_DIR; the user's session
#                            variables unset
#   session_track PID        a background process ended on exit
#   session_pulse            private PulseAudio, null sink "bench" (default
#                            sink), kept awake; PULSE_SERVER points at it,
#                            $server_pids holds the server's process
#   session_pipewire         the same on a private PipeWire (pipewire,
#                            wireplumber, pipewire-pulse on a bus of their
#                            own), all three in $server_pids
#   sink_latency             the null sink's configured latency, usec
#   session_bus              private session bus; DBUS_SESSION_BUS_ADDRESS
#                            points at it
#   session_xvfb             private Xvfb; DISPLAY and QT_QPA_PLATFORM=xcb
#   session_openbox          openbox managing the Xvfb's windows
#   session_settle           lets the null sink's first blocks pass
#   require_files PATH...    fails unless every path exists (a build first)
#   require_tools TOOL...    fails unless every tool is on PATH
#   program_window PID       id of the program's window once it has settled
#                            (the first refresh has found the disc); fails,
#                            with $root/run.log, when none shows
#   program_play WIN PID SECONDS [idle]
#                            Play clicked (not when idle), SECONDS of
#                            playing, EXIT clicked, the process waited for
#   window_click WIN X Y     a left click at X,Y inside the window
#   median N...              median of the numbers
#   ratio A B                A / B to two places; "-" when B is not above 0

# The button row, from the window's top left corner.
play_button=(112 92)
exit_button=(36 91)

require_files() {
  local need
  for need in "$@"; do
    [ -e "$need" ] || { echo "missing $need: build first (scripts/build.sh)" >&2; exit 1; }
  done
}

require_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
  done
}

session_start() {  # session_start NAME
  root=$(mktemp -d "/tmp/orvex-$1-XXXXXX")
  session_pids=()
  trap session_end EXIT
  mkdir -p "$root/run" "$root/home"
  chmod 700 "$root/run"
  export HOME="$root/home" XDG_RUNTIME_DIR="$root/run"
  unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY ORVEX_MIXER ORVEX_TRACE ORVEX_PCM
}

session_track() { session_pids+=("$1"); }

session_end() {
  local p
  for p in "${session_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${session_pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$root"
}

session_pulse() {
  local socket="$root/run/native"
  env -u PULSE_SERVER -u DISPLAY PULSE_RUNTIME_PATH="$root/run/pulse" \
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=false --system=false \
    --realtime=false --high-priority=false --log-target=stderr \
    -L "module-null-sink sink_name=bench rate=44100 channels=2 format=s16le" \
    -L "module-native-protocol-unix socket=$socket auth-anonymous=1" 2>"$root/pulse.log" &
  session_track $!
  export PULSE_SERVER="unix:$socket"
  local _
  for _ in $(seq 1 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  pactl info >/dev/null || { echo "pulseaudio did not start" >&2; cat "$root/pulse.log" >&2; exit 1; }
  server_pids=("${session_pids[-1]}")
  pactl set-default-sink bench
  session_keep_awake
}

# An idle null sink sleeps in 2 s blocks; a quiet low-latency stream keeps
# it awake, as a real sound card's sink always is.
session_keep_awake() {
  pacat --raw --latency-msec=10 /dev/zero &
  session_track $!
}

session_pipewire() {
  local pw="$root/pipewire" daemon _
  mkdir -p "$pw/run" "$pw/home/.config" "$pw/home/.state"
  chmod 700 "$pw/run"
  local env=(env -u PULSE_SERVER -u DISPLAY -u PIPEWIRE_REMOTE -u PIPEWIRE_RUNTIME_DIR -u PULSE_RUNTIME_PATH
    HOME="$pw/home" XDG_RUNTIME_DIR="$pw/run" XDG_CONFIG_HOME="$pw/home/.config"
    XDG_STATE_HOME="$pw/home/.state" DBUS_SESSION_BUS_ADDRESS="unix:path=$pw/run/bus")
  "${env[@]}" dbus-daemon --session --nofork --nopidfile --address="unix:path=$pw/run/bus" 2>"$root/dbus.log" &
  session_track $!
  for _ in $(seq 1 100); do [ -S "$pw/run/bus" ] && break; sleep 0.05; done
  server_pids=()
  for daemon in pipewire wireplumber pipewire-pulse; do
    "${env[@]}" "$daemon" 2>"$root/$daemon.log" &
    session_track $!
    server_pids+=($!)
    # Each gives up at once when the one before is not listening yet.
    [ "$daemon" != pipewire ] || for _ in $(seq 1 100); do [ -S "$pw/run/pipewire-0" ] && break; sleep 0.05; done
  done
  export PULSE_SERVER="unix:$pw/run/pulse/native"
  for _ in $(seq 1 150); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  pactl info >/dev/null || { echo "pipewire-pulse did not start" >&2; cat "$root"/pipewire*.log >&2; exit 1; }
  pactl load-module module-null-sink sink_name=bench rate=44100 channels=2 format=s16le >/dev/null
  for _ in $(seq 1 100); do pactl list short sinks | grep -q bench && break; sleep 0.1; done
  pactl set-default-sink bench
  session_keep_awake
}

sink_latency() {
  pactl list sinks | awk '/^\tName: /{on = ($2 == "bench")} on && /configured/ {
    for (i = 1; i < NF; i++) if ($i == "configured") {print $(i + 1); exit}}'
}

session_bus() {
  local bus="$root/run/bus" _
  dbus-daemon --session --nofork --nopidfile --address="unix:path=$bus" 2>"$root/session-bus.log" &
  session_track $!
  for _ in $(seq 1 100); do [ -S "$bus" ] && break; sleep 0.05; done
  [ -S "$bus" ] || { echo "the session bus did not start" >&2; cat "$root/session-bus.log" >&2; exit 1; }
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$bus"
}

# -noreset: without it the server resets when its last client leaves, a
# race with the next one to connect.
session_xvfb() {
  Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -nolisten tcp 3>"$root/display" 2>"$root/xvfb.log" &
  session_track $!
  local _
  for _ in $(seq 1 100); do [ -s "$root/display" ] && break; sleep 0.05; done
  [ -s "$root/display" ] || { echo "Xvfb did not start" >&2; cat "$root/xvfb.log" >&2; exit 1; }
  export DISPLAY=":$(head -1 "$root/display")"
  export QT_QPA_PLATFORM=xcb
}

session_openbox() {
  openbox --sm-disable >"$root/openbox.log" 2>&1 &
  session_track $!
}

session_settle() { sleep 2.2; }

program_window() {  # program_window PID; the program's stderr is in $root/run.log
  local win="" _
  for _ in $(seq 1 100); do
    win=$(xdotool search --onlyvisible --name "Orvex CD Player \+ Mixer" 2>/dev/null | head -1) && [ -n "$win" ] && break
    kill -0 "$1" 2>/dev/null || break
    sleep 0.05
  done
  [ -n "$win" ] || { echo "the window did not appear" >&2; cat "$root/run.log" >&2; exit 1; }
  sleep 1.5
  echo "$win"
}

program_play() {  # program_play WIN PID SECONDS [idle]
  [ "${4:-}" = idle ] || window_click "$1" "${play_button[@]}"
  sleep "$3"
  window_click "$1" "${exit_button[@]}"
  wait "$2" || true
}

# Relative to the window itself: under a window manager its frame moves it
# from where the geometry places it.
window_click() {  # window_click WIN X Y
  xdotool mousemove --window "$1" "$2" "$3" click 1
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f\n", a / b; else print "-"}'; }

median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
