#include "support/pipewire_server.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace testkit {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

PipeWireServer::PipeWireServer(std::string sinkName) : sinkName_(std::move(sinkName)) {
  start();
  if (!ok_) {
    const std::string why = error_ + "\n" + log();
    stop();
    error_ = why;
  }
}

PipeWireServer::~PipeWireServer() { stop(); }

bool PipeWireServer::startDaemon(const std::vector<std::string>& argv, const std::string& logName) {
  ChildProcess::Options options;
  options.env = env_;
  options.logPath = dir_ + "/" + logName + ".log";
  auto daemon = std::make_unique<ChildProcess>();
  std::string error;
  if (!daemon->start(EndingWithThisThread(argv), options, error)) {
    error_ = "cannot start " + argv[0] + ": " + error;
    return false;
  }
  daemons_.push_back(std::move(daemon));
  return true;
}

void PipeWireServer::start() {
  char pattern[] = "/tmp/orvex-pw-XXXXXX";  // short: socket paths are limited to 107 bytes
  if (::mkdtemp(pattern) == nullptr) {
    error_ = std::string("mkdtemp: ") + std::strerror(errno);
    return;
  }
  dir_ = pattern;
  const std::string runtime = dir_ + "/run";
  const std::string home = dir_ + "/home";
  for (const std::string& d : {runtime, home, home + "/.config", home + "/.state"}) ::mkdir(d.c_str(), 0700);
  const std::string bus = "unix:path=" + runtime + "/bus";
  address_ = "unix:" + runtime + "/pulse/native";

  // The daemons see only the private folders: no user's session, bus or display.
  env_ = {{"HOME", home},
          {"XDG_RUNTIME_DIR", runtime},
          {"XDG_CONFIG_HOME", home + "/.config"},
          {"XDG_STATE_HOME", home + "/.state"},
          {"DBUS_SESSION_BUS_ADDRESS", bus},
          {"PULSE_SERVER", std::nullopt},
          {"PULSE_RUNTIME_PATH", std::nullopt},
          {"DISPLAY", std::nullopt},
          {"WAYLAND_DISPLAY", std::nullopt},
          {"PIPEWIRE_REMOTE", std::nullopt},
          {"PIPEWIRE_RUNTIME_DIR", std::nullopt}};

  if (!startDaemon({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus}, "dbus")) return;
  if (!startDaemon({"pipewire"}, "pipewire")) return;
  if (!startDaemon({"wireplumber"}, "wireplumber")) return;
  if (!startDaemon({"pipewire-pulse"}, "pipewire-pulse")) return;

  const auto deadline = Clock::now() + std::chrono::seconds(15);
  auto waitFor = [&](auto done) {
    while (!done()) {
      for (const auto& daemon : daemons_) {
        if (daemon->exited()) {
          error_ = "a PipeWire daemon exited during start-up";
          return false;
        }
      }
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  };
  if (!waitFor([&] { return pactl({"info"}).exitCode == 0; })) {
    if (error_.empty()) error_ = "pipewire-pulse did not answer pactl within 15 s";
    return;
  }
  ProcessResult loaded = pactl(
      {"load-module", "module-null-sink", "sink_name=" + sinkName_, "rate=44100", "channels=2", "format=s16le"});
  if (loaded.exitCode != 0) {
    error_ = "module-null-sink: " + loaded.err;
    return;
  }
  if (!waitFor([&] { return pactl({"list", "short", "sinks"}).out.find(sinkName_) != std::string::npos; })) {
    if (error_.empty()) error_ = "the null sink did not appear within 15 s";
    return;
  }
  pactl({"set-default-sink", sinkName_});

  pulseServer_.emplace("PULSE_SERVER", address_);
  ok_ = true;
}

void PipeWireServer::stop() {
  pulseServer_.reset();
  // Clients first, the bus last.
  for (auto it = daemons_.rbegin(); it != daemons_.rend(); ++it) (*it)->stop(std::chrono::seconds(3));
  daemons_.clear();
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    dir_.clear();
  }
  ok_ = false;
}

std::string PipeWireServer::log() const {
  std::string all;
  for (const auto& daemon : daemons_) all += "--- " + daemon->logPath() + "\n" + daemon->log();
  return all;
}

}  // namespace testkit
