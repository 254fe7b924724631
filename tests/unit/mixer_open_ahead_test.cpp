// SPDX-License-Identifier: GPL-3.0-or-later
// mixerBeginOpen: the next mixerOpen takes the device opened ahead, once,
// and only while ORVEX_MIXER still names it; a refused open ahead is
// refused at mixerOpen as an open made there is, and one that does not
// answer in time is refused without keeping mixerOpen waiting.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/mixer/mixer_api.h"
#include "platform/mixer/mixer_device_factory.h"
#include "support/scoped_env.h"

namespace {

using platform::mixer::DeviceForHandle;
using platform::mixer::kOpenAheadWait;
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

// A device with no lines that tells, through a promise it shares, when it is freed.
class LateDevice : public MixerDevice {
 public:
  explicit LateDevice(std::shared_ptr<std::promise<void>> freed) : freed_(std::move(freed)) {}
  ~LateDevice() override { freed_->set_value(); }
  std::optional<platform::mixer::MixerLine> lineByComponentType(std::uint32_t) override { return std::nullopt; }
  std::optional<platform::mixer::MixerControl> controlByType(std::uint32_t, std::uint32_t) override {
    return std::nullopt;
  }
  std::uint32_t getValues(std::uint32_t, std::span<std::uint32_t>) override { return MIXERR_INVALCONTROL; }
  std::uint32_t setValues(std::uint32_t, std::span<const std::uint32_t>) override { return MIXERR_INVALCONTROL; }

 private:
  std::shared_ptr<std::promise<void>> freed_;
};

// An open, begun ahead or at the next mixerOpen, that is held up until
// released, then opens a LateDevice. Everything it touches is shared, as its
// thread may outlive a failed test.
class HeldUpOpen {
 public:
  explicit HeldUpOpen(bool ahead = true) {
    platform::mixer::SetOpenAheadForTests(
        [released = released_, freed = freed_](const std::string&, std::string&) {
          released.wait();
          return std::unique_ptr<MixerDevice>(std::make_unique<LateDevice>(freed));
        });
    if (!ahead) return;
    mixerBeginOpen(0);
    platform::mixer::SetOpenAheadForTests({});
  }
  ~HeldUpOpen() {
    release();
    platform::mixer::SetOpenAheadForTests({});
  }
  HeldUpOpen(const HeldUpOpen&) = delete;
  HeldUpOpen& operator=(const HeldUpOpen&) = delete;

  void release() {
    if (!releasedYet_) release_.set_value();
    releasedYet_ = true;
  }
  bool freedWithin(std::chrono::seconds bound) { return freedSeen_.wait_for(bound) == std::future_status::ready; }

 private:
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  bool releasedYet_ = false;
  std::shared_ptr<std::promise<void>> freed_ = std::make_shared<std::promise<void>>();
  std::future<void> freedSeen_ = freed_->get_future();
};

struct Opened {
  MMRESULT result = MMSYSERR_ERROR;
  HMIXER handle = 0xBAD;
  std::chrono::steady_clock::duration took{};
};

std::future<Opened> OpenOnAThreadOfItsOwn() {
  return std::async(std::launch::async, [] {
    Opened opened;
    const auto start = std::chrono::steady_clock::now();
    opened.result = mixerOpen(&opened.handle, 0, 0, 0, 0);
    opened.took = std::chrono::steady_clock::now() - start;
    return opened;
  });
}

// Begun ahead at start-up, or begun by mixerOpen itself, as the mixer's
// retry does: neither holds its caller past the bound.
TEST(MixerOpenAhead, AnOpenThatDoesNotAnswerInTimeIsRefusedAndFreedOnceItOpens) {
  ScopedEnv mixer("ORVEX_MIXER", "sim");
  for (const bool ahead : {true, false}) {
    SCOPED_TRACE(ahead ? "begun ahead" : "begun by mixerOpen");
    HeldUpOpen held(ahead);
    testing::internal::CaptureStderr();
    std::future<Opened> opening = OpenOnAThreadOfItsOwn();
    const bool returned = opening.wait_for(kOpenAheadWait * 5) == std::future_status::ready;
    held.release();  // lets a mixerOpen that waits without a bound end the test
    const Opened opened = opening.get();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(returned) << "mixerOpen waits on the held-up open past its bound";
    EXPECT_EQ(opened.result, MMSYSERR_BADDEVICEID);
    EXPECT_EQ(opened.handle, 0u);
    EXPECT_GE(opened.took, kOpenAheadWait) << "gave up before its bound";
    EXPECT_NE(err.find("ORVEX_MIXER=sim: the mixer device did not answer within 2 s"), std::string::npos) << err;
    EXPECT_TRUE(held.freedWithin(std::chrono::seconds(10))) << "the late device was never freed";
  }
}

TEST(MixerOpenAhead, AnOpenThatAnswersWithinTheBoundIsTaken) {
  ScopedEnv mixer("ORVEX_MIXER", "sim");
  HeldUpOpen held;
  std::future<Opened> opening = OpenOnAThreadOfItsOwn();
  std::this_thread::sleep_for(std::chrono::milliseconds(kOpenAheadWait) / 4);
  held.release();
  const Opened opened = opening.get();
  ASSERT_EQ(opened.result, MMSYSERR_NOERROR);
  EXPECT_NE(dynamic_cast<LateDevice*>(DeviceForHandle(opened.handle)), nullptr);
  EXPECT_FALSE(held.freedWithin(std::chrono::seconds(0))) << "freed while its handle is open";
  EXPECT_EQ(mixerClose(opened.handle), MMSYSERR_NOERROR);
  EXPECT_TRUE(held.freedWithin(std::chrono::seconds(0))) << "mixerClose did not free it";
}

}  // namespace
