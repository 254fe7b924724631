// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/pipewire_server.h"

#include <chrono>

namespace testkit {

// Brings up a private PipeWire sound stack with one null sink for the tests. start() launches the
// session bus, pipewire, wireplumber and pipewire-pulse in that order, since the later ones are
// clients of the earlier, then loads the sink and makes it the default. The first step that fails
// ends it, and the constructor adds the daemons' logs to the error before stopping them.
PipeWireServer::PipeWireServer(std::string sinkName)
    : PrivateServer("orvex-pw", std::chrono::seconds(3)), sinkName_(std::move(sinkName)) {
  if (!start()) {
    fail(error() + "\n" + log());
    stop();
  }
}

bool PipeWireServer::startDaemon(const std::vector<std::string>& argv, const std::string& logName) {
  return spawn(argv, env_, logName + ".log", "cannot start " + argv[0] + ": ") != nullptr;
}

bool PipeWireServer::start() {
  if (!dir().ok()) return false;
  // The daemons see only the private folders and a bus of their own.
  env_ = SoundDaemonEnv(dir());
  const std::string bus = "unix:path=" + dir().path("run/bus");
  env_["XDG_STATE_HOME"] = dir().mkdir("home/.state");
  env_["DBUS_SESSION_BUS_ADDRESS"] = bus;
  // An entry without a value removes the variable, so settings of the desktop session's own sound
  // server do not reach the daemons.
  env_["PULSE_RUNTIME_PATH"] = std::nullopt;
  env_["PIPEWIRE_REMOTE"] = std::nullopt;
  env_["PIPEWIRE_RUNTIME_DIR"] = std::nullopt;
  setAddress("unix:" + dir().path("run/pulse/native"));

  // Until `done`, or false with error() saying what did not come.
  auto waitFor = [&](const std::function<bool()>& done, const std::string& missing) {
    bool exited = false;
    const bool came = WaitUntil(
        std::chrono::seconds(15), done,
        [&] {
          // exited() reports an end just once, so the result is kept in a flag outside the lambda,
          // where it also picks the error message below.
          for (const auto& daemon : processes()) exited = exited || daemon->exited().has_value();
          return exited;
        },
        std::chrono::milliseconds(50));
    if (came) return true;
    return fail(exited ? "a PipeWire daemon exited during start-up" : missing);
  };
  // Each client gives up at once when what it connects to is not listening
  // yet: on two loaded cores wireplumber was started before pipewire's socket.
  if (!startDaemon({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus}, "dbus"))
    return false;
  if (!waitFor([&] { return Accepts(dir().path("run/bus")); }, "the session bus did not listen within 15 s"))
    return false;
  if (!startDaemon({"pipewire"}, "pipewire")) return false;
  if (!waitFor([&] { return Accepts(dir().path("run/pipewire-0")); }, "pipewire did not listen within 15 s"))
    return false;
  // Nothing waits for wireplumber itself; both it and pipewire-pulse need only pipewire's socket,
  // which is known to accept by now.
  if (!startDaemon({"wireplumber"}, "wireplumber")) return false;
  if (!startDaemon({"pipewire-pulse"}, "pipewire-pulse")) return false;
  // A reply to pactl shows that the server answers requests, which a mere connection to its socket
  // would not.
  if (!waitFor([&] { return pactl({"info"}).exitCode == 0; }, "pipewire-pulse did not answer pactl within 15 s"))
    return false;
  ProcessResult loaded = pactl(
      {"load-module", "module-null-sink", "sink_name=" + sinkName_, "rate=44100", "channels=2", "format=s16le"});
  if (loaded.exitCode != 0) return fail("module-null-sink: " + loaded.err);
  // The sink is looked for in the server's list before it is made the default, as a loaded module
  // alone does not show that it is there.
  if (!waitFor(
          [&] {
            return pactl({"list", "short", "sinks"}).out.find(sinkName_) != std::string::npos;
          },
          "the null sink did not appear within 15 s"))
    return false;
  pactl({"set-default-sink", sinkName_});
  started("PULSE_SERVER");
  return true;
}

std::string PipeWireServer::log() const {
  std::string all;
  // Each daemon's text is headed by its log path, so the joined logs can be told apart.
  for (const auto& daemon : processes()) all += "--- " + daemon->logPath() + "\n" + daemon->log();
  return all;
}

}  // namespace testkit
