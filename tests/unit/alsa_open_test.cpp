// mixerOpen on ALSA devices that cannot be opened: a non-zero result, no
// handle, one line on standard error naming the device.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/mixer/mixer_api.h"

namespace {

class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value, 1);
  }
  ~ScopedVariable() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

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
  ScopedVariable noServer("PULSE_SERVER", "unix:/nonexistent/orvex-no-server");
  for (const Case& c : cases) {
    ScopedVariable mixer("ORVEX_MIXER", c.setting);
    HMIXER handle = 0xBAD;
    testing::internal::CaptureStderr();
    const MMRESULT result = mixerOpen(&handle, 0, 0, 0, 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(result, MMSYSERR_NOERROR) << c.why;
    EXPECT_EQ(handle, 0u) << c.why;
    EXPECT_NE(err.find(std::string("ORVEX_MIXER=") + c.setting + ": cannot open the ALSA mixer"), std::string::npos)
        << c.why << ": " << err;
  }
}
