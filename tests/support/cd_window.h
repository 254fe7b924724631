// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The CD tests' window: a real MainWindow on the simulated drive, with a virtual
// clock, and the mixer simulated.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/disc_image.h"
#include "support/window_test.h"

namespace platform::mci {
class VirtualClock;
}

namespace testkit {

class CdWindowTest : public WindowTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  /// Opens the window with the drive set up by `cdaudio` (an ORVEX_CDAUDIO value).
  app::MainWindow& Start(const std::string& cdaudio);
  /// Lets virtual time pass on the simulated drive.
  void Advance(int milliseconds);
  /// Sends a command to the drive as a second MCI client would (the test's own
  /// moves of the disc); returns the MCI return code.
  std::uint32_t Mci(const std::string& command);
  /// A reply of the drive, asked as a second MCI client would.
  static std::string Ask(const std::string& command);
  /// The reported position in seconds from the disc's start (tmsf reply,
  /// every track `trackSeconds` long); negative when it cannot be read.
  static double DiscSeconds(double trackSeconds = DiscImages::kTrackSeconds);

  std::shared_ptr<platform::mci::VirtualClock> clock;
};

/// The queries of a refresh pass on a disc already set up.
extern const std::vector<std::string> kRefreshPass;

/// `first` followed by `rest`.
std::vector<std::string> Then(std::vector<std::string> first, const std::vector<std::string>& rest);

}  // namespace testkit
