// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The trace the platform writes when ORVEX_TRACE names a file, read back:
// one line per platform call, tab-separated, kind first ("mci",
// "mixer.open", "mixer.set", ...).
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/scoped_env.h"

namespace testkit {

/// One "mci" line of the trace.
struct MciLine {
  std::string command;
  long code = 0;
  std::string reply;
};

/// Points ORVEX_TRACE at a fresh file for as long as it lives (a program
/// started from the test inherits it too), and reads what was traced.
class TraceFile {
 public:
  TraceFile();
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;

  const std::string& path() const { return path_; }
  /// Forgets what has been traced so far.
  void mark();

  /// Every line traced since the last mark().
  std::vector<std::string> lines() const;
  /// Lines since the last mark() whose kind is `kind`.
  std::vector<std::string> linesOf(const std::string& kind) const;
  /// The mixer calls since the last mark().
  std::vector<std::string> mixerLines() const;
  /// Lines since the last mark() that are not mixer calls.
  std::vector<std::string> nonMixerLines() const;
  /// The MCI calls since the last mark().
  std::vector<MciLine> mciLines() const;
  std::vector<std::string> mciCommands() const;

 private:
  std::vector<std::string> allLines() const;
  QTemporaryDir dir_;
  std::string path_;
  ScopedEnv env_;
  std::size_t marked_ = 0;
};

/// The trace line of one accepted mixer write.
std::string SetLine(std::uint32_t controlId, const std::string& values, int channels = 1);

/// Commands of `lines`, in order.
std::vector<std::string> Commands(const std::vector<MciLine>& lines);

}  // namespace testkit
