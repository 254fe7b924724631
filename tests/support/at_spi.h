// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An AT-SPI accessibility bus on a private session bus, as a desktop runs one
// for its screen reader: at-spi-bus-launcher in a runtime folder of its own
// (it starts the accessibility bus's dbus-daemon, which starts the registry
// when a program asks for it), and a screen-reader-like client that works a
// program's controls through it (pyatspi, support/at_spi_client.py). A
// program reaches the bus through the session bus, as Qt does when
// QT_LINUX_ACCESSIBILITY_ALWAYS_ON is set.
#include <chrono>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/private_server.h"

namespace testkit {

class AtSpiBus : public PrivateServer {
 public:
  /// Starts the launcher on the session bus this process names (a
  /// SessionBus's) and waits (bounded) until it answers with the
  /// accessibility bus's address. On failure ok() is false and error() says why.
  AtSpiBus();

  // address(): the accessibility bus, as org.a11y.Bus.GetAddress gives it.

  /// Runs the client on the program whose application is named `app`:
  /// `command` is one of
  ///   value NAME          -> "CURRENT MINIMUM MAXIMUM"
  ///   set NAME NUMBER     -> the value afterwards
  ///   do NAME ACTION      -> "done" (Press, Toggle, Increase, Decrease)
  ///   describe NAME       -> the description
  ///   checked NAME        -> "true" or "false"
  /// for the control named NAME, waited for (bounded) to appear. The answer
  /// is the client's standard output without its newline; exitCode 0 when
  /// it got one.
  ProcessResult client(const std::string& app, const std::vector<std::string>& command,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

 private:
  bool start();
};

}  // namespace testkit
