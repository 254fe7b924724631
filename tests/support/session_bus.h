// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A private D-Bus session bus (dbus-daemon --session) in a temporary folder of
// its own, for tests of the program on the bus. While it runs,
// DBUS_SESSION_BUS_ADDRESS in this process points at it, so the program and
// any gdbus started from the test reach only this bus, never the user's.
#include <optional>
#include <string>

#include "support/child_process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace testkit {

class SessionBus {
 public:
  /// Starts the daemon and waits (bounded) for its socket. On failure ok()
  /// is false and error() says why. The daemon also ends with the thread that
  /// made this object.
  SessionBus();
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  /// "unix:path=...", the value DBUS_SESSION_BUS_ADDRESS holds while this runs.
  const std::string& address() const { return address_; }
  /// A private folder beside the bus, for a program's XDG_RUNTIME_DIR.
  const std::string& runtimeDir() const { return runtime_; }

 private:
  void stop();

  bool ok_ = false;
  std::string error_;
  std::optional<TempDir> dir_;
  std::string runtime_;
  std::string address_;
  ChildProcess daemon_;
  std::optional<ScopedEnv> env_;
};

}  // namespace testkit
