// SPDX-License-Identifier: GPL-3.0-or-later
// The ALSA mixer backend on ALSA device "pulse", talking to a private server.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/mixer/mixer_api.h"
#include "platform/mixer_devices/alsa_mixer.h"
#include "platform/playback/software_cd_line.h"
#include "support/pulse_server.h"

using platform::mixer_devices::AlsaMixer;
using testkit::PulseServer;

namespace {

// Drives the ALSA mixer through its line and control ids and compares what it reports with what
// the sound server, or the software CD line, then holds. Each test on this fixture gets a new
// server and a mixer opened after it; control ids are looked up by line and control type, then
// passed to setValues and getValues. Writes to the master reach the server later, so the tests
// poll for them, while the CD line is checked straight after the write. The refused devices at the
// end need neither server nor mixer and run without the fixture.
class AlsaBackend : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests use mixer_ without
  // checking it for null.
  void SetUp() override {
    ASSERT_TRUE(server_.ok()) << server_.error();
    std::string error;
    mixer_ = AlsaMixer::Open("pulse", error);
    ASSERT_NE(mixer_, nullptr) << error;
  }

  // Gives 0 when the line has no such control. No control has that id, so setValues then refuses
  // it with MIXERR_INVALCONTROL.
  std::uint32_t controlId(std::uint32_t componentType, std::uint32_t controlType) {
    return mixer_->controlIdOf(componentType, controlType);
  }
  std::uint32_t masterVolume() {
    return controlId(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERCONTROL_CONTROLTYPE_VOLUME);
  }
  std::uint32_t masterMute() {
    return controlId(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERCONTROL_CONTROLTYPE_MUTE);
  }

  // Writes reach the server from the mixer's own thread: true once `arrived` holds (3 s at most).
  template <typename Arrived>
  static bool Eventually(Arrived arrived) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!arrived() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Asks once more after the loop, so a change that lands during the last sleep still counts.
    // The condition therefore runs at least twice on success and must bear repeating.
    return arrived();
  }

  // Declared before mixer_ so that it is destroyed after it: the mixer closes while its server
  // still runs.
  PulseServer server_;
  std::unique_ptr<AlsaMixer> mixer_;
};

}  // namespace

TEST_F(AlsaBackend, OffersMasterAsSpeakersAndTheCdLineInSoftware) {
  auto speakers = mixer_->lineByComponentType(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS);
  ASSERT_TRUE(speakers.has_value());
  EXPECT_EQ(speakers->lineId, 1u);
  EXPECT_EQ(speakers->channels, 2u);
  EXPECT_EQ(speakers->controls, 2u);  // volume and mute; the plugin has no tone controls
  EXPECT_EQ(mixer_->elementOf(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS), "Master");
  auto volume = mixer_->controlByType(speakers->lineId, MIXERCONTROL_CONTROLTYPE_VOLUME);
  ASSERT_TRUE(volume.has_value());
  // Control ids run on across the lines: 1 and 2 are the master's volume and mute, 3 and 4 the CD
  // line's.
  EXPECT_EQ(volume->controlId, 1u);
  EXPECT_EQ(volume->minimum, 0);
  EXPECT_EQ(volume->maximum, 65535);
  auto mute = mixer_->controlByType(speakers->lineId, MIXERCONTROL_CONTROLTYPE_MUTE);
  ASSERT_TRUE(mute.has_value());
  EXPECT_EQ(mute->controlId, 2u);
  EXPECT_EQ(mute->maximum, 1);
  EXPECT_FALSE(mixer_->controlByType(speakers->lineId, MIXERCONTROL_CONTROLTYPE_BASS).has_value());
  EXPECT_EQ(controlId(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERCONTROL_CONTROLTYPE_TREBLE), 0u);

  auto cd = mixer_->lineByComponentType(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC);
  ASSERT_TRUE(cd.has_value());
  EXPECT_EQ(cd->lineId, 2u);
  EXPECT_EQ(mixer_->elementOf(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC), "");
  EXPECT_EQ(controlId(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC, MIXERCONTROL_CONTROLTYPE_VOLUME), 3u);
  EXPECT_EQ(controlId(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC, MIXERCONTROL_CONTROLTYPE_MUTE), 4u);

  // These component types must have no line at all, rather than a line without controls.
  for (std::uint32_t type : {MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, MIXERLINE_COMPONENTTYPE_SRC_LINE,
                             MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY,
                             MIXERLINE_COMPONENTTYPE_SRC_TELEPHONE, MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER,
                             MIXERLINE_COMPONENTTYPE_SRC_PCSPEAKER, MIXERLINE_COMPONENTTYPE_SRC_DIGITAL})
    EXPECT_FALSE(mixer_->lineByComponentType(type).has_value()) << type;
  EXPECT_FALSE(mixer_->lineById(3).has_value());
  EXPECT_EQ(mixer_->lineById(2)->componentType, MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC);
}

TEST_F(AlsaBackend, VolumeWritesReachTheSinkAndReadBackAsWritten) {
  // The plugin's Master runs 0..65536, the sink's own scale.
  struct Case {
    // One value sets both channels; two set left and right.
    std::vector<std::uint32_t> written;
    std::uint32_t sinkLeft, sinkRight;
  };
  // A written value v becomes v * 65536 / 65535, rounded to nearest: 40000 gives 40000.61, so
  // 40001, while 20000 gives 20000.31, so 20000. Reading back undoes it: 40001 * 65535 / 65536 is
  // 40000.39, so 40000 again.
  const Case cases[] = {
      {{65535}, 65536, 65536}, {{32768}, 32769, 32769},  // 32768.5 rounds up; reads back as 32768
      {{0, 65534}, 0, 65535},  {{40000, 20000}, 40001, 20000},
      {{12345}, 12345, 12345},  // one value after a pair: both channels again
  };
  const std::uint32_t id = masterVolume();
  for (const Case& c : cases) {
    ASSERT_EQ(mixer_->setValues(id, c.written), MMSYSERR_NOERROR);
    std::optional<testkit::SinkVolume> sink;
    // The result is not used: the last reading stays in sink, so the checks below show the actual
    // levels if the wait runs out.
    Eventually([&] {
      sink = server_.sinkVolume();
      return sink && sink->left == c.sinkLeft && sink->right == c.sinkRight;
    });
    ASSERT_TRUE(sink.has_value());
    EXPECT_EQ(sink->left, c.sinkLeft) << c.written[0];
    EXPECT_EQ(sink->right, c.sinkRight) << c.written[0];
    std::uint32_t pair[2] = {};
    ASSERT_EQ(mixer_->getValues(id, pair), MMSYSERR_NOERROR);
    EXPECT_EQ(pair[0], c.written[0]);
    EXPECT_EQ(pair[1], c.written.size() == 2 ? c.written[1] : c.written[0]);
    std::uint32_t one = 0;
    ASSERT_EQ(mixer_->getValues(id, std::span(&one, 1)), MMSYSERR_NOERROR);
    EXPECT_EQ(one, c.written[0]) << "one channel reads the left";
  }
}

TEST_F(AlsaBackend, ChangesMadeByOthersAreMappedAfresh) {
  const std::uint32_t id = masterVolume();
  const std::uint32_t written[] = {40000, 40000};
  ASSERT_EQ(mixer_->setValues(id, written), MMSYSERR_NOERROR);
  // The write must have landed before the server's volume is changed from outside, or it could
  // arrive afterwards and overwrite that change. The range leaves room for rounding around the
  // expected 40001.
  ASSERT_TRUE(Eventually([&] {
    const auto sink = server_.sinkVolume();
    return sink && sink->left >= 40000 && sink->left <= 40002;
  })) << "the program's own write first";
  ASSERT_TRUE(server_.setSinkVolume(16384, 49152));
  // The plugin hears of the change asynchronously.
  std::uint32_t pair[2] = {};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  // 40000 on the left means the old volume is still being read; the new left level maps to 16384,
  // so any other value ends the wait.
  do {
    ASSERT_EQ(mixer_->getValues(id, pair), MMSYSERR_NOERROR);
  } while (pair[0] == 40000 && std::chrono::steady_clock::now() < deadline);
  // The outside levels go through the same scaling and round to nearest, here up on the left and
  // down on the right.
  EXPECT_EQ(pair[0], 16384u);  // 16383.75
  EXPECT_EQ(pair[1], 49151u);  // 49151.25
}

TEST_F(AlsaBackend, MuteIsTheInvertedPlaybackSwitch) {
  const std::uint32_t id = masterMute();
  for (std::uint32_t mute : {1u, 0u, 1u, 0u}) {
    ASSERT_EQ(mixer_->setValues(id, std::span(&mute, 1)), MMSYSERR_NOERROR);
    // Compared as an optional, so a reading without a value does not pass for unmuted.
    EXPECT_TRUE(Eventually([&] { return server_.sinkMuted() == std::optional<bool>(mute == 1); })) << mute;
    // Neither 0 nor 1, so a read that leaves the variable untouched is noticed.
    std::uint32_t read = 99;
    ASSERT_EQ(mixer_->getValues(id, std::span(&read, 1)), MMSYSERR_NOERROR);
    EXPECT_EQ(read, mute);
  }
}

TEST_F(AlsaBackend, SoftwareCdLineHoldsTheCdPlayersGainAndMute) {
  // One instance serves the whole process, so what is set here outlasts this test's mixer.
  auto& cd = platform::playback::SoftwareCdLine::Instance();
  const std::uint32_t volume = controlId(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC, MIXERCONTROL_CONTROLTYPE_VOLUME);
  const std::uint32_t mute = controlId(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC, MIXERCONTROL_CONTROLTYPE_MUTE);
  struct Case {
    std::vector<std::uint32_t> written;
    std::uint32_t left, right;
  };
  // The CD line keeps the mixer's own 0..65535 scale, so values arrive unchanged, with no rounding
  // as on the master.
  const Case cases[] = {
      {{32768}, 32768, 32768}, {{20000, 30000}, 20000, 30000}, {{0}, 0, 0}, {{65535}, 65535, 65535}};
  for (const Case& c : cases) {
    ASSERT_EQ(mixer_->setValues(volume, c.written), MMSYSERR_NOERROR);
    EXPECT_EQ(cd.left(), c.left);
    EXPECT_EQ(cd.right(), c.right);
    std::uint32_t pair[2] = {};
    ASSERT_EQ(mixer_->getValues(volume, pair), MMSYSERR_NOERROR);
    EXPECT_EQ(pair[0], c.left);
    EXPECT_EQ(pair[1], c.right);
  }
  for (std::uint32_t m : {1u, 0u}) {
    ASSERT_EQ(mixer_->setValues(mute, std::span(&m, 1)), MMSYSERR_NOERROR);
    EXPECT_EQ(cd.muted(), m == 1);
  }
  EXPECT_EQ(server_.sinkMuted(), std::optional<bool>(false)) << "the sink's own mute is not the CD line's";
  // Back to full volume and unmuted for whatever uses the shared line next in this process.
  cd.setVolume(65535, 65535);
  cd.setMuted(false);
}

TEST_F(AlsaBackend, UnknownControlsAndChannelCountsAreRefused) {
  std::uint32_t three[3] = {1, 2, 3};
  // The channel counts in these three calls are valid ones, so the refusal can come only from the
  // id.
  EXPECT_EQ(mixer_->setValues(0, std::span(three, 1)), MIXERR_INVALCONTROL);
  EXPECT_EQ(mixer_->setValues(99, std::span(three, 1)), MIXERR_INVALCONTROL);
  EXPECT_EQ(mixer_->getValues(99, std::span(three, 2)), MIXERR_INVALCONTROL);
  // With a valid id the count decides: three values are too many for a stereo control, and a read
  // of none is refused too.
  EXPECT_EQ(mixer_->setValues(masterVolume(), three), MMSYSERR_INVALPARAM);
  EXPECT_EQ(mixer_->getValues(masterVolume(), std::span(three, 0)), MMSYSERR_INVALPARAM);
  EXPECT_FALSE(mixer_->controlByType(99, MIXERCONTROL_CONTROLTYPE_VOLUME).has_value());
}

// A failed open returns null and puts the device's name in the error text, which is what the
// fixture prints when its own open fails.
TEST(AlsaBackendOpen, ADeviceThatCannotBeOpenedGivesNoMixerAndSaysWhy) {
  for (const char* device : {"orvex_no_such_device", "hw:99"}) {
    std::string error;
    EXPECT_EQ(AlsaMixer::Open(device, error), nullptr) << device;
    EXPECT_NE(error.find(device), std::string::npos) << error;
  }
}
