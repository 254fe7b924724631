#include "support/pulse_server.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace testkit {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

PulseServer::PulseServer(std::string sinkName) : sinkName_(std::move(sinkName)) {
  start();
  if (!ok_) stop();
}

PulseServer::~PulseServer() { stop(); }

void PulseServer::start() {
  char pattern[] = "/tmp/orvex-pulse-XXXXXX";  // short: a socket path is limited to 107 bytes
  if (::mkdtemp(pattern) == nullptr) {
    error_ = std::string("mkdtemp: ") + std::strerror(errno);
    return;
  }
  dir_ = pattern;
  const std::string runtime = dir_ + "/run";
  const std::string home = dir_ + "/home";
  for (const std::string& d : {runtime, home, runtime + "/pulse", home + "/.config"}) ::mkdir(d.c_str(), 0700);
  const std::string socket = runtime + "/native";
  address_ = "unix:" + socket;
  // Its own HOME and runtime dirs; no D-Bus, no display, no way back to the
  // user's session.
  ChildProcess::Options options;
  options.logPath = dir_ + "/pulseaudio.log";
  options.env = {{"HOME", home},
                 {"XDG_RUNTIME_DIR", runtime},
                 {"XDG_CONFIG_HOME", home + "/.config"},
                 {"PULSE_RUNTIME_PATH", runtime + "/pulse"},
                 {"PULSE_STATE_PATH", home + "/state"},
                 {"PULSE_SERVER", std::nullopt},
                 {"PULSE_SINK", std::nullopt},
                 {"PULSE_SOURCE", std::nullopt},
                 {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                 {"DISPLAY", std::nullopt},
                 {"WAYLAND_DISPLAY", std::nullopt}};
  // clang-format off
  const std::vector<std::string> argv = {
      "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=false",
      "--use-pid-file=false", "--system=false", "--realtime=false", "--high-priority=false",
      "--log-target=stderr",
      "-L", "module-null-sink sink_name=" + sinkName_ + " rate=44100 channels=2 format=s16le",
      "-L", "module-native-protocol-unix socket=" + socket + " auth-anonymous=1"};
  // clang-format on
  // Without setpriv, plain: it then outlives a crashed test process.
  std::string error;
  if (!server_.start(EndingWithThisThread(argv), options, error) && !server_.start(argv, options, error)) {
    error_ = "cannot start pulseaudio (is the pulseaudio package installed?): " + error;
    return;
  }

  const auto deadline = Clock::now() + std::chrono::seconds(15);
  std::string lastReply;
  for (;;) {
    if (const std::optional<int> status = server_.exited()) {
      error_ = "pulseaudio exited during start-up (status " + std::to_string(*status) + "):\n" + log();
      return;
    }
    ProcessResult info = pactl({"info"});
    if (info.exitCode == 0 && info.out.find(sinkName_) != std::string::npos) break;
    lastReply = info.err;
    if (Clock::now() >= deadline) {
      error_ = "pulseaudio did not answer pactl within 15 s: " + lastReply + "\n" + log();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  pulseServer_.emplace("PULSE_SERVER", address_);
  ok_ = true;
}

void PulseServer::stop() {
  pulseServer_.reset();
  server_.stop(std::chrono::seconds(3));
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    dir_.clear();
  }
  ok_ = false;
}

std::string PulseServer::log() const { return server_.log(); }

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
    size_t at = r.out.find(key);
    if (at == std::string::npos) return std::nullopt;
    return static_cast<std::uint32_t>(std::strtoul(r.out.c_str() + at + key.size(), nullptr, 10));
  };
  auto left = rawAfter("front-left:");
  auto right = rawAfter("front-right:");
  if (!left || !right) return std::nullopt;
  return SinkVolume{*left, *right};
}

std::optional<bool> PulseServer::sinkMuted() const {
  ProcessResult r = pactl({"get-sink-mute", sinkName_});
  if (r.exitCode != 0) return std::nullopt;
  if (r.out.find("Mute: yes") != std::string::npos) return true;
  if (r.out.find("Mute: no") != std::string::npos) return false;
  return std::nullopt;
}

bool PulseServer::setSinkVolume(std::uint32_t left, std::uint32_t right) const {
  return pactl({"set-sink-volume", sinkName_, std::to_string(left), std::to_string(right)}).exitCode == 0;
}

bool PulseServer::setSinkMuted(bool muted) const {
  return pactl({"set-sink-mute", sinkName_, muted ? "1" : "0"}).exitCode == 0;
}

}  // namespace testkit
