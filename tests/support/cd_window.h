#pragma once
// A real Form4 on the simulated drive, with a virtual clock and a trace file.
#include <gtest/gtest.h>

#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

#include "app/form4.h"

namespace platform::mci {
class VirtualClock;
}

namespace test_support {

/// One "mci" line of the trace.
struct MciLine {
  std::string command;
  long code = 0;
  std::string reply;
};

/// Points ORVEX_TRACE at a fresh file for as long as it lives.
class TraceFile {
 public:
  TraceFile();
  ~TraceFile();
  /// The MCI calls traced since the last mark().
  std::vector<MciLine> mciLines() const;
  std::vector<std::string> mciCommands() const;
  /// Forgets what has been traced so far.
  void mark();

 private:
  std::vector<MciLine> allMciLines() const;
  QTemporaryDir dir_;
  std::string path_;
  std::size_t marked_ = 0;
};

class CdWindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  /// Opens the window as the program does: the drive set up by `cdaudio`
  /// (an ORVEX_CDAUDIO value), Load, show. The refresh timer is then stopped so
  /// that only the test's own Timer1_Timer() calls refresh.
  Form4& Start(const std::string& cdaudio);
  /// Lets virtual time pass on the simulated drive.
  void Advance(int milliseconds);
  /// Sends a command to the drive as a second MCI client would (the test's own
  /// moves of the disc); returns the MCI return code.
  std::uint32_t Mci(const std::string& command);

  std::unique_ptr<Form4> form;
  TraceFile trace;
  std::shared_ptr<platform::mci::VirtualClock> clock;
  bool timerActiveAfterLoad = false;
  std::vector<QString> messages;
};

/// Commands of `lines`, in order.
std::vector<std::string> Commands(const std::vector<MciLine>& lines);

/// The queries of a refresh pass on a disc already set up.
extern const std::vector<std::string> kRefreshPass;

/// `first` followed by `rest`.
std::vector<std::string> Then(std::vector<std::string> first, const std::vector<std::string>& rest);

}  // namespace test_support
