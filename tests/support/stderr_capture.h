// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the code under test writes to stderr, for the lines it tells the user.
#include <cstdio>
#include <string>

namespace testkit {

/// Everything written to stderr (the fd, so C and C++ writers alike) while
/// it lives, or until text() is first asked.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  /// Ends the capture and returns what was written.
  std::string text();

 private:
  void restore();
  std::FILE* file_ = nullptr;
  int saved_ = -1;
};

}  // namespace testkit
