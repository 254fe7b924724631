// The CD audio strip on a device without a CD element: the window plays a
// disc image through ALSA "pulse" while its "Cd vol" fader and mute pair act
// on the player's own samples, recorded back from the null sink.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <memory>

#include "app/form4.h"
#include "cd_sink_keepalive.h"
#include "mixer/mixer_panel.h"
#include "platform/mixer_devices/software_cd_line.h"
#include "platform/ui/slider.h"
#include "support/cd_window.h"
#include "support/disc_image.h"
#include "support/pulse_server.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Channel;

// The steady end of `samples`: the last `fraction` of it, past the latency of
// the player's buffer and the sound server after a change.
std::vector<std::int16_t> Tail(const std::vector<std::int16_t>& samples, double fraction) {
  const std::size_t frames = samples.size() / 2;
  const std::size_t keep = static_cast<std::size_t>(static_cast<double>(frames) * fraction);
  return std::vector<std::int16_t>(samples.end() - static_cast<std::ptrdiff_t>(2 * keep), samples.end());
}

class SoftwareCdLineOnPulse : public test_support::CdWindowTest {
 protected:
  static void SetUpTestSuite() {
    pulse_ = std::make_unique<testsupport::PulseServer>("orvex_cd_line");
    if (pulse_->ok()) awake_ = std::make_unique<cdtest::SinkKeepAlive>(pulse_->address(), pulse_->sinkName());
    images_ = std::make_unique<testsupport::DiscImages>();
  }
  static void TearDownTestSuite() {
    images_.reset();
    awake_.reset();
    pulse_.reset();
  }
  void SetUp() override {
    ASSERT_TRUE(pulse_->ok()) << pulse_->error() << "\n" << pulse_->log();
    ASSERT_TRUE(awake_ && awake_->ok()) << "pacat did not start";
    ASSERT_TRUE(images_->ok()) << images_->error();
    CdWindowTest::SetUp();
    setenv("ORVEX_PCM", "pulse", 1);
    setenv("ORVEX_MIXER", "pulse", 1);
    line().setVolume(65535, 65535);
    line().setMuted(false);
  }
  void TearDown() override {
    CdWindowTest::TearDown();
    unsetenv("ORVEX_PCM");
    line().setVolume(65535, 65535);
    line().setMuted(false);
  }
  static platform::mixer_devices::SoftwareCdLine& line() { return platform::mixer_devices::SoftwareCdLine::Instance(); }

  /// What the sink plays over the next `ms`, its last 40 % (the settled part).
  std::vector<std::int16_t> Settled(std::chrono::milliseconds ms) { return Tail(pulse_->record(ms), 0.4); }

  static std::unique_ptr<testsupport::PulseServer> pulse_;
  static std::unique_ptr<cdtest::SinkKeepAlive> awake_;
  static std::unique_ptr<testsupport::DiscImages> images_;
};

std::unique_ptr<testsupport::PulseServer> SoftwareCdLineOnPulse::pulse_;
std::unique_ptr<cdtest::SinkKeepAlive> SoftwareCdLineOnPulse::awake_;
std::unique_ptr<testsupport::DiscImages> SoftwareCdLineOnPulse::images_;

}  // namespace

TEST_F(SoftwareCdLineOnPulse, CdFaderScalesAndMuteSilencesThePlayingDisc) {
  Form4& f = Start(images_->tones().cue);
  MixerPanel& p = *f.mixer;
  EXPECT_EQ(p.Text1->text(), "10") << "the start-up reads the player's full gain";
  EXPECT_EQ(p.Slider1->value(), 0);
  f.Timer1_Timer();
  ASSERT_EQ(f.discReady, Form4::kTrue);
  f.play->click();

  const auto full = Settled(1200ms);
  const double fullRms = testsupport::Rms(full);
  ASSERT_GT(fullRms, 1000.0) << "the disc is not heard";
  EXPECT_NEAR(testsupport::DominantFrequency(full), 440, 5);

  // The user drags the CD fader to its middle: level 32768 of 65535.
  p.Slider1->setValue(32768);
  p.Slider1->setFocus();
  QTest::keyClick(p.Slider1, Qt::Key_Up);
  ASSERT_EQ(p.Slider1->value(), 32767);
  EXPECT_EQ(p.Text1->text(), "5");
  EXPECT_EQ(line().left(), 32768u);
  const auto half = Settled(1500ms);
  EXPECT_NEAR(testsupport::Rms(half, Channel::Left) / testsupport::Rms(full, Channel::Left), 0.5, 0.02);
  EXPECT_NEAR(testsupport::Rms(half, Channel::Right) / testsupport::Rms(full, Channel::Right), 0.5, 0.02);
  EXPECT_NEAR(testsupport::DominantFrequency(half), 440, 5);

  QTest::mouseClick(p.Option13, Qt::LeftButton);  // "Mute" of the CD strip
  EXPECT_TRUE(line().muted());
  const auto muted = Settled(1500ms);
  EXPECT_LT(testsupport::Rms(muted), fullRms * 0.001) << "still heard while muted";
  EXPECT_EQ(pulse_->sinkMuted(), std::optional<bool>(false)) << "the sink itself is not muted";

  QTest::mouseClick(p.Option14, Qt::LeftButton);  // "Unmute"
  EXPECT_FALSE(line().muted());
  const auto back = Settled(1500ms);
  EXPECT_NEAR(testsupport::Rms(back) / fullRms, 0.5, 0.02) << "back at the fader's level";
}
