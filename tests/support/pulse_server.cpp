// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/pulse_server.h"

#include <cstdlib>

namespace testkit {

// Runs pulseaudio as a child process and controls it through the pactl command. The constructor
// calls start(), which builds a closed-off environment, spawns the daemon and polls until it
// answers; if that fails, stop() ends what was started and the error text stays. After that each
// query or change is one pactl run, judged by its exit code and, for queries, by the text it
// prints.
PulseServer::PulseServer(std::string sinkName)
    : PrivateServer("orvex-pulse", std::chrono::seconds(3)), sinkName_(std::move(sinkName)) {
  if (!start()) stop();
}

bool PulseServer::start() {
  if (!dir().ok()) return false;
  // Runtime dir, HOME, socket and log in the folder; no D-Bus either: no way
  // back to the user's session.
  EnvChanges env = SoundDaemonEnv(dir());
  env["PULSE_RUNTIME_PATH"] = dir().mkdir("run/pulse");
  env["PULSE_STATE_PATH"] = dir().path("home/state");
  env["PULSE_SINK"] = std::nullopt;
  env["PULSE_SOURCE"] = std::nullopt;
  env["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
  const std::string socket = dir().path("run/native");
  setAddress("unix:" + socket);
  // clang-format off
  const std::vector<std::string> argv = {
      "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=false",
      "--use-pid-file=false", "--system=false", "--realtime=false", "--high-priority=false",
      "--log-target=stderr",
      "-L", "module-null-sink sink_name=" + sinkName_ + " rate=44100 channels=2 format=s16le",
      "-L", "module-native-protocol-unix socket=" + socket + " auth-anonymous=1"};
  // clang-format on
  ChildProcess* server =
      spawn(argv, env, "pulseaudio.log", "cannot start pulseaudio (is the pulseaudio package installed?): ");
  if (server == nullptr) return false;

  std::string lastReply;
  std::optional<int> status;
  // Exit code 0 alone is not enough: the reply must also name the sink, which pactl info shows as
  // the default one. The last callback ends the wait early when the daemon exits, and keeps its
  // status so the message can tell an exit from a timeout.
  const bool answered = WaitUntil(
      std::chrono::seconds(15),
      [&] {
        ProcessResult info = pactl({"info"});
        lastReply = info.err;
        return info.exitCode == 0 && info.out.find(sinkName_) != std::string::npos;
      },
      [&] { return (status = server->exited()).has_value(); }, std::chrono::milliseconds(50));
  if (!answered) {
    // The log has to be read here, because the constructor's stop() then clears the process list
    // and log() returns an empty string.
    return fail(status ? "pulseaudio exited during start-up (status " + std::to_string(*status) + "):\n" + log()
                       : "pulseaudio did not answer pactl within 15 s: " + lastReply + "\n" + log());
  }
  started("PULSE_SERVER");
  return true;
}

std::string PulseServer::log() const { return processes().empty() ? std::string() : processes().front()->log(); }

EnvChanges SoundDaemonEnv(const TempDir& dir) {
  // Made before the map below is built, since .config goes inside it.
  const std::string home = dir.mkdir("home");
  return {{"HOME", home},
          {"XDG_RUNTIME_DIR", dir.mkdir("run")},
          {"XDG_CONFIG_HOME", dir.mkdir("home/.config")},
          {"PULSE_SERVER", std::nullopt},
          {"DISPLAY", std::nullopt},
          {"WAYLAND_DISPLAY", std::nullopt}};
}

// The address is passed as an option because start() calls this before PULSE_SERVER is exported.
// Each run is limited to 5 s.
ProcessResult Pactl(const std::string& address, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"pactl", "--server=" + address};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProcess(argv, std::chrono::seconds(5));
}

std::optional<SinkVolume> PulseServer::sinkVolume() const {
  ProcessResult r = pactl({"get-sink-volume", sinkName_});
  if (r.exitCode != 0) return std::nullopt;
  // "Volume: front-left: 32768 /  50% / -18.06 dB,   front-right: 32768 / ..."
  auto rawAfter = [&](const std::string& key) -> std::optional<std::uint32_t> {
    // For "front-left: 32768 /  50%" strtoul starts behind the colon, skips the blank and stops at
    // the next one, giving 32768.
    size_t at = r.out.find(key);
    if (at == std::string::npos) return std::nullopt;
    return static_cast<std::uint32_t>(std::strtoul(r.out.c_str() + at + key.size(), nullptr, 10));
  };
  auto left = rawAfter("front-left:");
  auto right = rawAfter("front-right:");
  if (!left || !right) return std::nullopt;
  return SinkVolume{*left, *right};
}

// Only the two known replies count; a failed run or other wording gives nullopt, so callers must
// tell "unknown" from "not muted".
std::optional<bool> PulseServer::sinkMuted() const {
  ProcessResult r = pactl({"get-sink-mute", sinkName_});
  if (r.exitCode != 0) return std::nullopt;
  if (r.out.find("Mute: yes") != std::string::npos) return true;
  if (r.out.find("Mute: no") != std::string::npos) return false;
  return std::nullopt;
}

// pactl reads a bare integer as a raw volume, so 32768 is 50 %, and takes the two values as one
// per channel.
bool PulseServer::setSinkVolume(std::uint32_t left, std::uint32_t right) const {
  return pactl({"set-sink-volume", sinkName_, std::to_string(left), std::to_string(right)}).exitCode == 0;
}

bool PulseServer::setSinkMuted(bool muted) const {
  return pactl({"set-sink-mute", sinkName_, muted ? "1" : "0"}).exitCode == 0;
}

}  // namespace testkit
