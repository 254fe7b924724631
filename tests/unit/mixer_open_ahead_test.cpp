// mixerBeginOpen: the next mixerOpen takes the device opened ahead, once,
// and only while ORVEX_MIXER still names it; a refused open ahead is
// refused at mixerOpen as an open made there is.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/mixer/mixer_api.h"
#include "platform/mixer/mixer_device_factory.h"
#include "support/scoped_env.h"

namespace {

using platform::mixer::DeviceForHandle;
using platform::mixer::MixerDevice;
using testkit::ScopedEnv;

// The speakers' volume, left channel, of an open handle; nullopt when it cannot be read.
std::optional<std::uint32_t> SpeakersVolume(HMIXER handle) {
  MixerDevice* device = DeviceForHandle(handle);
  if (device == nullptr) return std::nullopt;
  const auto line = device->lineByComponentType(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS);
  if (!line) return std::nullopt;
  const auto control = device->controlByType(line->lineId, MIXERCONTROL_CONTROLTYPE_VOLUME);
  if (!control) return std::nullopt;
  std::array<std::uint32_t, 1> value{};
  if (device->getValues(control->controlId, value) != MMSYSERR_NOERROR) return std::nullopt;
  return value[0];
}

HMIXER Open() {
  HMIXER handle = 0;
  EXPECT_EQ(mixerOpen(&handle, 0, 0, 0, 0), MMSYSERR_NOERROR);
  return handle;
}

TEST(MixerOpenAhead, TakenOnceAndOnlyForTheSettingItWasBegunWith) {
  {
    ScopedEnv mixer("ORVEX_MIXER", "sim:speakers=volume:1000");
    mixerBeginOpen(0);
    const HMIXER first = Open();
    ASSERT_EQ(SpeakersVolume(first), 1000u);
    // A write to the device taken must not show in the next open's device.
    const std::array<std::uint32_t, 1> louder{5000};
    MixerDevice* device = DeviceForHandle(first);
    ASSERT_NE(device, nullptr);
    const auto line = device->lineByComponentType(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS);
    ASSERT_TRUE(line);
    const auto control = device->controlByType(line->lineId, MIXERCONTROL_CONTROLTYPE_VOLUME);
    ASSERT_TRUE(control);
    ASSERT_EQ(device->setValues(control->controlId, louder), MMSYSERR_NOERROR);
    const HMIXER second = Open();
    EXPECT_NE(DeviceForHandle(second), device);
    EXPECT_EQ(SpeakersVolume(second), 1000u);
    EXPECT_EQ(mixerClose(first), MMSYSERR_NOERROR);
    EXPECT_EQ(mixerClose(second), MMSYSERR_NOERROR);
  }
  {
    ScopedEnv mixer("ORVEX_MIXER", "sim:speakers=volume:1000");
    mixerBeginOpen(0);
    ScopedEnv changed("ORVEX_MIXER", "sim:speakers=volume:2000");
    const HMIXER handle = Open();
    EXPECT_EQ(SpeakersVolume(handle), 2000u) << "the device begun for the old setting was taken";
    EXPECT_EQ(mixerClose(handle), MMSYSERR_NOERROR);
  }
}

TEST(MixerOpenAhead, ARefusedOpenAheadIsRefusedAtMixerOpenOnce) {
  struct Case {
    const char* setting;
    const char* told;  // on stderr, once
  };
  const Case cases[] = {
      {"hw:99", "ORVEX_MIXER=hw:99: cannot open the ALSA mixer"},
      {"sim:none", nullptr},
  };
  ScopedEnv noServer("PULSE_SERVER", "unix:/nonexistent/orvex-no-server");
  for (const Case& c : cases) {
    ScopedEnv mixer("ORVEX_MIXER", c.setting);
    testing::internal::CaptureStderr();
    mixerBeginOpen(0);
    HMIXER handle = 0xBAD;
    const MMRESULT result = mixerOpen(&handle, 0, 0, 0, 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(result, MMSYSERR_NOERROR) << c.setting;
    EXPECT_EQ(handle, 0u) << c.setting;
    if (c.told != nullptr) {
      const std::size_t at = err.find(c.told);
      EXPECT_NE(at, std::string::npos) << c.setting << ": " << err;
      EXPECT_EQ(err.find(c.told, at + 1), std::string::npos) << "told twice: " << err;
    } else {
      EXPECT_EQ(err, "") << c.setting;
    }
  }
}

}  // namespace
