// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/pipewire_server.h"

#include <chrono>

namespace testkit {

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
  options.logPath = dir_->path(logName + ".log");
  auto daemon = std::make_unique<ChildProcess>();
  std::string error;
  if (!daemon->startEndingWithThisThread(argv, options, error)) {
    error_ = "cannot start " + argv[0] + ": " + error;
    return false;
  }
  daemons_.push_back(std::move(daemon));
  return true;
}

void PipeWireServer::start() {
  const TempDir& dir = dir_.emplace("orvex-pw");
  if (!dir.ok()) {
    error_ = dir.error();
    return;
  }
  // The daemons see only the private folders and a bus of their own.
  env_ = SoundDaemonEnv(dir);
  const std::string bus = "unix:path=" + dir.path("run/bus");
  env_["XDG_STATE_HOME"] = dir.mkdir("home/.state");
  env_["DBUS_SESSION_BUS_ADDRESS"] = bus;
  env_["PULSE_RUNTIME_PATH"] = std::nullopt;
  env_["PIPEWIRE_REMOTE"] = std::nullopt;
  env_["PIPEWIRE_RUNTIME_DIR"] = std::nullopt;
  address_ = "unix:" + dir.path("run/pulse/native");

  auto waitFor = [&](const std::function<bool()>& done) {
    auto exited = [&] {
      for (const auto& daemon : daemons_) {
        if (daemon->exited()) {
          error_ = "a PipeWire daemon exited during start-up";
          return true;
        }
      }
      return false;
    };
    return WaitUntil(std::chrono::seconds(15), done, exited, std::chrono::milliseconds(50));
  };
  // Each client gives up at once when what it connects to is not listening
  // yet: on two loaded cores wireplumber was started before pipewire's socket.
  if (!startDaemon({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus}, "dbus")) return;
  if (!waitFor([&] { return Accepts(dir.path("run/bus")); })) {
    if (error_.empty()) error_ = "the session bus did not listen within 15 s";
    return;
  }
  if (!startDaemon({"pipewire"}, "pipewire")) return;
  if (!waitFor([&] { return Accepts(dir.path("run/pipewire-0")); })) {
    if (error_.empty()) error_ = "pipewire did not listen within 15 s";
    return;
  }
  if (!startDaemon({"wireplumber"}, "wireplumber")) return;
  if (!startDaemon({"pipewire-pulse"}, "pipewire-pulse")) return;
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
  dir_.reset();
  ok_ = false;
}

std::string PipeWireServer::log() const {
  std::string all;
  for (const auto& daemon : daemons_) all += "--- " + daemon->logPath() + "\n" + daemon->log();
  return all;
}

}  // namespace testkit
