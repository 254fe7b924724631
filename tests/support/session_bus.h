// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A private D-Bus session bus (dbus-daemon --session) in a temporary folder of
// its own, for tests of the program on the bus. While it runs,
// DBUS_SESSION_BUS_ADDRESS in this process points at it, so the program and
// any gdbus started from the test reach only this bus, never the user's.
#include <string>

#include "support/private_server.h"

namespace testkit {

class SessionBus : public PrivateServer {
 public:
  /// Starts the daemon and waits (bounded) for its socket. On failure ok()
  /// is false and error() says why. The daemon also ends with the thread that
  /// made this object.
  SessionBus();

  // address(): "unix:path=...", the value DBUS_SESSION_BUS_ADDRESS holds while this runs.
  /// A private folder beside the bus, for a program's XDG_RUNTIME_DIR.
  const std::string& runtimeDir() const { return runtime_; }

 private:
  bool start();

  std::string runtime_;
};

}  // namespace testkit
