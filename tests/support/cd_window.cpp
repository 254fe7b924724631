#include "support/cd_window.h"

#include <chrono>

#include "platform/mci/clock.h"
#include "platform/mci/mci.h"

namespace testkit {

const std::vector<std::string> kRefreshPass = {"status cd media present", "status cd position", "status cd mode"};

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

void CdWindowTest::TearDown() {
  WindowTest::TearDown();
  platform::mci::SetDeviceClock(nullptr);
}

Form4& CdWindowTest::Start(const std::string& cdaudio) {
  SetEnv("ORVEX_CDAUDIO", cdaudio);
  return OpenWindow();
}

void CdWindowTest::Advance(int milliseconds) { clock->advance(std::chrono::milliseconds(milliseconds)); }

std::uint32_t CdWindowTest::Mci(const std::string& command) {
  return mciSendStringA(command.c_str(), nullptr, 0, nullptr);
}

}  // namespace testkit
