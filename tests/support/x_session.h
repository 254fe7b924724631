// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A private X server (Xvfb) in a folder of its own, and openbox on it when
// asked, for the tests of the window as a desktop shows it. Nothing here
// sets DISPLAY: a test hands display() to what it starts.
#include <string>

#include "support/private_server.h"

namespace testkit {

class XSession : public PrivateServer {
 public:
  /// Starts Xvfb (1280x1024) and, with `windowManager`, openbox with its
  /// default configuration, and waits (bounded) until each is up. On
  /// failure ok() is false and error() says why.
  explicit XSession(bool windowManager);

  /// ":N", the value for DISPLAY (and address()).
  const std::string& display() const { return address(); }

 private:
  bool start(bool windowManager);
};

}  // namespace testkit
