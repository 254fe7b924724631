// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A private X server (Xvfb) in a folder of its own, and openbox on it when
// asked, for the tests of the window as a desktop shows it. Nothing here
// sets DISPLAY: a test hands display() to what it starts.
#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace testkit {

class XSession {
 public:
  /// Starts Xvfb (1280x1024) and, with `windowManager`, openbox with its
  /// default configuration, and waits (bounded) until each is up. On
  /// failure ok() is false and error() says why.
  explicit XSession(bool windowManager);
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  /// ":N", the value for DISPLAY.
  const std::string& display() const { return display_; }

 private:
  bool start(bool windowManager);

  TempDir dir_{"orvex-x"};
  ChildProcess server_;
  ChildProcess manager_;
  std::string display_;
  bool ok_ = false;
  std::string error_;
};

}  // namespace testkit
