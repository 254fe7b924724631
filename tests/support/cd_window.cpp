// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/cd_window.h"

#include <chrono>
#include <cstdio>

#include "platform/mci/clock.h"
#include "platform/mci/mci.h"

namespace testkit {

const std::vector<std::string> kRefreshPass = {"status cd media present", "status cd position", "status cd mode"};

// Taking `first` by value lets calls chain without changing the caller's list, such as
// `kRefreshPass`.
std::vector<std::string> Then(std::vector<std::string> first, const std::vector<std::string>& rest) {
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

void CdWindowTest::SetUp() {
  WindowTest::SetUp();
  SetEnv("ORVEX_MIXER", "sim");
  clock = std::make_shared<platform::mci::VirtualClock>();
  platform::mci::SetDeviceClock(clock);
}

// Passing null drops the device layer's use of this test's clock, after the base teardown has run.
void CdWindowTest::TearDown() {
  WindowTest::TearDown();
  platform::mci::SetDeviceClock(nullptr);
}

// The variable is set before the window opens, so a disc named here is in place from the start.
app::MainWindow& CdWindowTest::Start(const std::string& cdaudio) {
  SetEnv("ORVEX_CDAUDIO", cdaudio);
  return OpenWindow();
}

void CdWindowTest::Advance(int milliseconds) { clock->advance(std::chrono::milliseconds(milliseconds)); }

std::uint32_t CdWindowTest::Mci(const std::string& command) {
  return mciSendStringA(command.c_str(), nullptr, 0, nullptr);
}

// The result code is dropped; a reply holds at most 63 characters.
std::string CdWindowTest::Ask(const std::string& command) {
  char reply[64] = {};
  mciSendStringA(command.c_str(), reply, sizeof reply, nullptr);
  return reply;
}

// Counts whole tracks before the current one, so it holds only if each lasts `trackSeconds`. With
// 100, "02:00:10:15" gives 100 + 10 + 15/75 = 110.2; fewer than four fields give -1.
double CdWindowTest::DiscSeconds(double trackSeconds) {
  int t = 0, m = 0, s = 0, f = 0;
  if (std::sscanf(Ask("status cd position").c_str(), "%d:%d:%d:%d", &t, &m, &s, &f) != 4) return -1;
  return (t - 1) * trackSeconds + m * 60 + s + f / 75.0;
}

}  // namespace testkit
