// SPDX-License-Identifier: GPL-3.0-or-later
// The CD audio strip on a device without a CD element: the window plays a
// disc image through ALSA "pulse" while its "Cd vol" fader and mute pair act
// on the player's own samples, recorded back from the null sink.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <memory>

#include "app/main_window.h"
#include "cd_audio_rig.h"
#include "mixer/mixer_panel.h"
#include "platform/playback/software_cd_line.h"
#include "platform/ui/slider.h"
#include "support/cd_window.h"
#include "support/signal_measure.h"
#include "support/sink_recording.h"

namespace {

using namespace std::chrono_literals;
using namespace testkit;

// The steady end of `samples`: the last `fraction` of it, past the latency of
// the player's buffer and the sound server after a change.
std::vector<std::int16_t> Tail(const std::vector<std::int16_t>& samples, double fraction) {
  const std::size_t frames = samples.size() / 2;
  const std::size_t keep = static_cast<std::size_t>(static_cast<double>(frames) * fraction);
  return std::vector<std::int16_t>(samples.end() - static_cast<std::ptrdiff_t>(2 * keep), samples.end());
}

class SoftwareCdLineOnPulse : public testkit::CdWindowTest {
 protected:
  static void SetUpTestSuite() { AudioRig::Start("orvex_cd_line"); }
  static void TearDownTestSuite() { AudioRig::Stop(); }
  void SetUp() override {
    ASSERT_TRUE(AudioRig::Ready());
    CdWindowTest::SetUp();
    SetEnv("ORVEX_PCM", "pulse");
    SetEnv("ORVEX_MIXER", "pulse");
    line().setVolume(65535, 65535);
    line().setMuted(false);
  }
  void TearDown() override {
    CdWindowTest::TearDown();
    line().setVolume(65535, 65535);
    line().setMuted(false);
  }
  static platform::playback::SoftwareCdLine& line() { return platform::playback::SoftwareCdLine::Instance(); }

  /// What the sink plays over the next `ms`, its last 40 % (the settled part).
  std::vector<std::int16_t> Settled(std::chrono::milliseconds ms) {
    return Tail(RecordSink(AudioRig::pulse(), ms), 0.4);
  }
};

}  // namespace

TEST_F(SoftwareCdLineOnPulse, CdFaderScalesAndMuteSilencesThePlayingDisc) {
  app::MainWindow& f = Start(AudioRig::images().tones().cue);
  mixer::MixerPanel& p = *f.mixerPanel;
  EXPECT_EQ(p.strip(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC).readout->text(), "10")
      << "the start-up reads the player's full gain";
  EXPECT_EQ(p.strip(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC).fader->value(), 0);
  f.onRefreshTick();
  ASSERT_EQ(f.cdPanel.discReady, cd::CdPanel::kTrue);
  f.playButton->click();

  const auto full = Settled(1200ms);
  const double fullRms = Rms(full);
  ASSERT_GT(fullRms, 1000.0) << "the disc is not heard";
  EXPECT_NEAR(DominantFrequency(full), 440, 5);

  // The user drags the CD fader to its middle: level 32768 of 65535.
  p.strip(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC).fader->setValue(32768);
  p.strip(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC).fader->setFocus();
  QTest::keyClick(p.strip(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC).fader, Qt::Key_Up);
  ASSERT_EQ(p.strip(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC).fader->value(), 32767);
  EXPECT_EQ(p.strip(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC).readout->text(), "5");
  EXPECT_EQ(line().left(), 32768u);
  const auto half = Settled(1500ms);
  EXPECT_NEAR(Rms(half, Channel::Left) / Rms(full, Channel::Left), 0.5, 0.02);
  EXPECT_NEAR(Rms(half, Channel::Right) / Rms(full, Channel::Right), 0.5, 0.02);
  EXPECT_NEAR(DominantFrequency(half), 440, 5);

  QTest::mouseClick(p.strip(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC).mute,
                    Qt::LeftButton);  // "Mute" of the CD strip
  EXPECT_TRUE(line().muted());
  const auto muted = Settled(1500ms);
  EXPECT_LT(Rms(muted), fullRms * 0.001) << "still heard while muted";
  EXPECT_EQ(AudioRig::pulse().sinkMuted(), std::optional<bool>(false)) << "the sink itself is not muted";

  QTest::mouseClick(p.strip(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC).unmute, Qt::LeftButton);  // "Unmute"
  EXPECT_FALSE(line().muted());
  const auto back = Settled(1500ms);
  EXPECT_NEAR(Rms(back) / fullRms, 0.5, 0.02) << "back at the fader's level";
}
