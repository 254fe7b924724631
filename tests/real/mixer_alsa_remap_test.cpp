// SPDX-License-Identifier: GPL-3.0-or-later
// The ALSA backend on elements that the pulse plugin alone does not offer:
// ALSA's "remap" control plugin renames the server's Master and maps single
// channels of it to new mono elements (Wave, CD, Front Mic, Bass, Treble), so
// fallbacks, mono writes and tone controls run through real ALSA calls.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include <alsa/asoundlib.h>

#include <QLineEdit>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "mixer/mixer_panel.h"
#include "platform/mixer/mixer_api.h"
#include "platform/mixer_devices/alsa_mixer.h"
#include "platform/playback/software_cd_line.h"
#include "platform/ui/slider.h"
#include "support/cd_window.h"
#include "support/pulse_server.h"
#include "support/scoped_env.h"

using platform::mixer_devices::AlsaMixer;

namespace {

constexpr std::uint32_t kSpeakers = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;

// Device orvex_remap: Speaker (stereo, with switch) is the server's Master;
// Wave, CD and Front Mic are its left channel, Bass and Treble its right.
// Device orvex_pcm_only: Master renamed PCM, nothing else.
constexpr const char* kDevices = R"(
ctl.orvex_remap {
  type remap
  child { type pulse }
  remap {
    "name='Master Playback Volume'" "name='Speaker Playback Volume'"
    "name='Master Playback Switch'" "name='Speaker Playback Switch'"
  }
  map {
    "name='Wave Playback Volume'" { "name='Master Playback Volume'" { vindex.0 0 } }
    "name='CD Playback Volume'" { "name='Master Playback Volume'" { vindex.0 0 } }
    "name='Front Mic Playback Volume'" { "name='Master Playback Volume'" { vindex.0 0 } }
    "name='Bass Playback Volume'" { "name='Master Playback Volume'" { vindex.0 1 } }
    "name='Tone Control - Treble Playback Volume'" { "name='Master Playback Volume'" { vindex.0 1 } }
  }
}
ctl.orvex_pcm_only {
  type remap
  child { type pulse }
  remap {
    "name='Master Playback Volume'" "name='PCM Playback Volume'"
    "name='Master Playback Switch'" "name='PCM Playback Switch'"
  }
}
)";

/// Points ALSA_CONFIG_PATH at the system configuration plus kDevices.
class AlsaDevices {
 public:
  AlsaDevices() : path_(WriteConfig()), env_("ALSA_CONFIG_PATH", path_.string()) {}
  ~AlsaDevices() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }

 private:
  static std::filesystem::path WriteConfig() {
    auto path = std::filesystem::temp_directory_path() / ("orvex-alsa-" + std::to_string(::getpid()) + ".conf");
    std::ofstream(path) << "<" << snd_config_topdir() << "/alsa.conf>\n" << kDevices;
    return path;
  }
  std::filesystem::path path_;
  testkit::ScopedEnv env_;
};

class RemappedAlsa : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.ok()) << server_.error(); }
  std::unique_ptr<AlsaMixer> open(const char* device) {
    std::string error;
    auto mixer = AlsaMixer::Open(device, error);
    EXPECT_NE(mixer, nullptr) << error;
    return mixer;
  }
  testkit::PulseServer server_;
  AlsaDevices devices_;
};

}  // namespace

TEST_F(RemappedAlsa, LinesTakeTheElementsTheDeviceHas) {
  struct Case {
    const char* device;
    std::uint32_t componentType;
    std::optional<std::string> element;  // nullopt: no such line; "": the software CD line
  };
  const Case cases[] = {
      {"orvex_remap", kSpeakers, "Speaker"},
      {"orvex_remap", MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, "Wave"},
      {"orvex_remap", MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC, "CD"},  // a CD element: no software line
      {"orvex_remap", MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, "Front Mic"},
      {"orvex_remap", MIXERLINE_COMPONENTTYPE_SRC_LINE, std::nullopt},
      {"orvex_pcm_only", kSpeakers, "PCM"},
      {"orvex_pcm_only", MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, std::nullopt},  // PCM is taken
      {"orvex_pcm_only", MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC, ""},
  };
  for (const Case& c : cases) {
    auto mixer = open(c.device);
    ASSERT_NE(mixer, nullptr);
    auto line = mixer->lineByComponentType(c.componentType);
    EXPECT_EQ(line.has_value(), c.element.has_value()) << c.device << " " << c.componentType;
    if (line && c.element) {
      EXPECT_EQ(mixer->elementOf(c.componentType), *c.element) << c.device;
    }
  }

  auto mixer = open("orvex_remap");
  ASSERT_NE(mixer, nullptr);
  auto wave = mixer->lineByComponentType(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT);
  ASSERT_TRUE(wave.has_value());
  EXPECT_EQ(wave->channels, 1u);
  EXPECT_EQ(mixer->controlIdOf(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, MIXERCONTROL_CONTROLTYPE_MUTE), 0u)
      << "an element without a switch has no mute";
  EXPECT_NE(mixer->controlIdOf(kSpeakers, MIXERCONTROL_CONTROLTYPE_MUTE), 0u);
  EXPECT_NE(mixer->controlIdOf(kSpeakers, MIXERCONTROL_CONTROLTYPE_BASS), 0u);
  EXPECT_NE(mixer->controlIdOf(kSpeakers, MIXERCONTROL_CONTROLTYPE_TREBLE), 0u);
  EXPECT_EQ(mixer->lineByComponentType(kSpeakers)->controls, 4u);
}

TEST_F(RemappedAlsa, MonoAndToneElementsReachTheirChannels) {
  auto mixer = open("orvex_remap");
  ASSERT_NE(mixer, nullptr);
  ASSERT_TRUE(server_.setSinkVolume(65536, 65536));
  struct Case {
    const char* what;
    std::uint32_t componentType, controlType;
    std::vector<std::uint32_t> written;
    std::uint32_t sinkLeft, sinkRight;
    std::uint32_t readBack;  // of both channels
  };
  // clang-format off
  const Case cases[] = {
      {"wave pair: the mean", MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, MIXERCONTROL_CONTROLTYPE_VOLUME, {20000, 40001},
       30001, 65536, 30001},
      {"wave one value", MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, MIXERCONTROL_CONTROLTYPE_VOLUME, {45000}, 45001, 65536,
       45000},
      {"bass", kSpeakers, MIXERCONTROL_CONTROLTYPE_BASS, {16384}, 45001, 16384, 16384},
      {"treble", kSpeakers, MIXERCONTROL_CONTROLTYPE_TREBLE, {49152}, 45001, 49153, 49152},
  };
  // clang-format on
  for (const Case& c : cases) {
    const std::uint32_t id = mixer->controlIdOf(c.componentType, c.controlType);
    ASSERT_NE(id, 0u) << c.what;
    ASSERT_EQ(mixer->setValues(id, c.written), MMSYSERR_NOERROR) << c.what;
    // Writes reach the server from the mixer's own thread: wait (3 s at most) for this one.
    std::optional<testkit::SinkVolume> sink;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    do {
      sink = server_.sinkVolume();
      if (sink && sink->left == c.sinkLeft && sink->right == c.sinkRight) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < deadline);
    ASSERT_TRUE(sink.has_value());
    EXPECT_EQ(sink->left, c.sinkLeft) << c.what;
    EXPECT_EQ(sink->right, c.sinkRight) << c.what;
    std::uint32_t pair[2] = {};
    ASSERT_EQ(mixer->getValues(id, pair), MMSYSERR_NOERROR);
    EXPECT_EQ(pair[0], c.readBack) << c.what;
    EXPECT_EQ(pair[1], c.readBack) << c.what;
  }
}

namespace {
class RemappedWindow : public testkit::CdWindowTest {
 protected:
  void SetUp() override {
    CdWindowTest::SetUp();
    ASSERT_TRUE(server_.ok()) << server_.error();
    SetEnv("ORVEX_MIXER", "orvex_remap");
    platform::playback::SoftwareCdLine::Instance().setVolume(65535, 65535);
  }
  testkit::PulseServer server_;
  AlsaDevices devices_;
};
}  // namespace

TEST_F(RemappedWindow, CdStripDrivesTheCdElementWhenTheDeviceHasOne) {
  ASSERT_TRUE(server_.setSinkVolume(13107, 52429));
  Start("sim:");
  mixer::MixerPanel& p = *form->mixerPanel;
  EXPECT_EQ(p.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).readout->text(), "2");     // Speaker, left channel
  EXPECT_EQ(p.strip(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC).readout->text(), "2");  // CD: the left channel
  EXPECT_EQ(p.bass().readout->text(), "8");                                          // Bass: the right channel
  EXPECT_EQ(p.treble().readout->text(), "8");
  EXPECT_EQ(p.strip(MIXERLINE_COMPONENTTYPE_SRC_LINE).readout->text(), "32768") << "no Line element";

  p.strip(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC).fader->setValue(45536);
  p.strip(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC).fader->setFocus();
  QTest::keyClick(p.strip(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC).fader,
                  Qt::Key_Up);  // the user: CD fader to 45535, level 20000
  std::optional<testkit::SinkVolume> sink;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  do {  // the mixer's own thread makes the write
    sink = server_.sinkVolume();
    if (sink && sink->left == 20000u) break;
    QTest::qWait(5);
  } while (std::chrono::steady_clock::now() < deadline);
  ASSERT_TRUE(sink.has_value());
  EXPECT_EQ(sink->left, 20000u);
  EXPECT_EQ(sink->right, 52429u);
  EXPECT_EQ(platform::playback::SoftwareCdLine::Instance().left(), 65535u) << "the player's own gain stays";
}
