// SPDX-License-Identifier: GPL-3.0-or-later
// mixerOpen on ALSA devices that cannot be opened: a non-zero result, no
// handle, one line on standard error naming the device.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/mixer/mixer_api.h"
#include "support/scoped_env.h"

namespace {

using testkit::ScopedEnv;

}  // namespace

TEST(AlsaOpen, DevicesThatCannotBeOpenedRefuseTheOpen) {
  struct Case {
    const char* setting;
    const char* why;
  };
  const Case cases[] = {
      {"orvex_no_such_device", "no such ALSA device"},
      {"hw:99", "no such card"},
      {"pulse", "no sound server where PULSE_SERVER points"},
  };
  ScopedEnv noServer("PULSE_SERVER", "unix:/nonexistent/orvex-no-server");
  for (const Case& c : cases) {
    ScopedEnv mixer("ORVEX_MIXER", c.setting);
    HMIXER handle = 0xBAD;
    testing::internal::CaptureStderr();
    const MMRESULT result = mixerOpen(&handle, 0, 0, 0, 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(result, MMSYSERR_NOERROR) << c.why;
    EXPECT_EQ(handle, 0u) << c.why;
    EXPECT_NE(err.find(std::string("ORVEX_MIXER=") + c.setting + ": cannot open the ALSA mixer"),
              std::string::npos)
        << c.why << ": " << err;
  }
}
