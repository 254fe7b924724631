// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/session_bus.h"

#include <chrono>

namespace testkit {

SessionBus::SessionBus() {
  const TempDir& dir = dir_.emplace("orvex-dbus");
  if (!dir.ok()) {
    error_ = dir.error();
    return;
  }
  runtime_ = dir.mkdir("run");
  const std::string socket = dir.path("bus");
  address_ = "unix:path=" + socket;

  ChildProcess::Options options;
  options.logPath = dir.path("dbus-daemon.log");
  options.env = {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}, {"DISPLAY", std::nullopt}};
  const std::vector<std::string> argv = {"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                         "--address=" + address_};
  if (!daemon_.startEndingWithThisThread(argv, options, error_)) {
    error_ = "cannot start dbus-daemon (is the dbus package installed?): " + error_;
    stop();
    return;
  }
  const bool listening = WaitUntil(
      std::chrono::seconds(10), [&] { return Accepts(socket); }, [&] { return daemon_.exited().has_value(); });
  if (!listening) {
    error_ = "dbus-daemon gave no socket within 10 s";
    stop();
    return;
  }
  env_.emplace("DBUS_SESSION_BUS_ADDRESS", address_);
  ok_ = true;
}

SessionBus::~SessionBus() { stop(); }

void SessionBus::stop() {
  env_.reset();
  daemon_.stop(std::chrono::seconds(2));
  dir_.reset();
  ok_ = false;
}

}  // namespace testkit
