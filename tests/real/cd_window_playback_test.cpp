// SPDX-License-Identifier: GPL-3.0-or-later
// The real window playing disc images: MainWindow's buttons and refresh, through
// mciSendStringA and CdioDrive, into a private PulseAudio null sink whose
// monitor is recorded and measured.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "app/main_window.h"
#include "cd_audio_rig.h"
#include "platform/mci/mci.h"
#include "platform/ui/notice.h"
#include "support/cd_window.h"
#include "support/disc_image.h"
#include "support/pulse_server.h"
#include "support/qt_printing.h"
#include "support/signal_measure.h"
#include "support/sink_recording.h"

namespace {

using namespace std::chrono_literals;

constexpr double kTrackSeconds = testkit::DiscImages::kTrackSeconds;

class CdWindowPlaybackTest : public testkit::CdWindowTest {
 protected:
  static void SetUpTestSuite() { testkit::AudioRig::Start("orvex_cd_window"); }
  static void TearDownTestSuite() { testkit::AudioRig::Stop(); }
  void SetUp() override {
    ASSERT_TRUE(testkit::AudioRig::Ready());
    CdWindowTest::SetUp();
    SetEnv("ORVEX_PCM", "pulse");
  }
  /// Dominant frequency of the steady part of what the sink plays next; 0 for silence.
  double HeardTone(std::chrono::milliseconds ms = 1000ms) {
    last_ = testkit::RecordSink(testkit::AudioRig::pulse(), ms);
    return testkit::SteadyTone(last_);
  }
  int LastPeak() const { return testkit::PeakOf(last_); }
  /// Runs the refresh as refreshTimer would, until `done` holds or the time is up.
  template <typename Pred>
  bool RefreshUntil(Pred done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      form->onRefreshTick();
      if (done()) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(100ms);
    }
  }

  static const testkit::DiscImages& images() { return testkit::AudioRig::images(); }
  std::vector<std::int16_t> last_;
};

TEST_F(CdWindowPlaybackTest, PlayNextPauseForwardOnTheToneDisc) {
  app::MainWindow& f = Start(images().tones().cue);
  f.onRefreshTick();
  ASSERT_EQ(f.cdPanel.discReady, cd::CdPanel::kTrue);
  EXPECT_EQ(f.cdPanel.trackCount, 3);
  EXPECT_EQ(f.cdPanel.statusBox->text(), "Cd Ready");
  EXPECT_EQ(f.cdPanel.trackCountLabel->text(), "Tracks: 3");
  EXPECT_EQ(f.cdPanel.totalTimeLabel->text(), "Total time: 00:18:00");
  EXPECT_EQ(f.cdPanel.trackLengths, (std::vector<std::string>{"00:06:00", "00:06:00", "00:06:00"}));
  EXPECT_NEAR(HeardTone(500ms), 0, 0.1) << "nothing plays before Play";

  f.playButton->click();
  EXPECT_NEAR(HeardTone(), 440, 5);
  // The position follows the wall clock.
  const double p0 = DiscSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(1500ms);
  const double p1 = DiscSeconds();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_NEAR(p1 - p0, wall, 0.2);
  f.onRefreshTick();
  EXPECT_EQ(f.cdPanel.currentTrack, 1);
  EXPECT_EQ(f.cdPanel.isPlaying, cd::CdPanel::kTrue);

  f.nextButton->click();
  EXPECT_EQ(f.cdPanel.currentTrack, 2);
  EXPECT_EQ(f.cdPanel.positionDisplay->text(), "[02] 00:00");
  EXPECT_NEAR(HeardTone(), 660, 5);

  f.pauseButton->click();
  EXPECT_EQ(f.cdPanel.isPlaying, cd::CdPanel::kFalse);
  const double paused = DiscSeconds();
  std::this_thread::sleep_for(300ms);  // what the sink still held plays out
  EXPECT_NEAR(HeardTone(700ms), 0, 0.1) << "sound while paused";
  EXPECT_LT(testkit::Rms(last_), 50.0);
  EXPECT_DOUBLE_EQ(DiscSeconds(), paused);
  EXPECT_EQ(Ask("status cd mode"), "paused");

  // Forward from the paused place: seek 5 s on, still not playing.
  f.forwardButton->click();
  EXPECT_NEAR(DiscSeconds() - paused, 5.0, 0.05);
  EXPECT_EQ(Ask("status cd mode"), "stopped");
  f.playButton->click();
  EXPECT_NEAR(HeardTone(), 880, 5) << "5 s on from track 2 is track 3";
  // Forward while playing jumps as well.
  const double before = DiscSeconds();
  f.rewindButton->click();
  EXPECT_NEAR(DiscSeconds() - before, -5.0, 0.3);
  EXPECT_NEAR(HeardTone(), 660, 5);
  f.stopButton->click();
  EXPECT_EQ(Ask("status cd mode"), "stopped");
}

// The sound output cannot be opened (a device that is not there): Play is
// not refused, so the window does not end; the disc plays on unheard and
// the user is told once.
TEST_F(CdWindowPlaybackTest, NoSoundOutputLeavesTheDiscPlayingAndSaysSoOnce) {
  SetEnv("ORVEX_PCM", "orvex_no_such_pcm");
  std::atomic<int> notices{0};
  struct Restore {
    platform::ui::NoticeHandler previous;
    ~Restore() { platform::ui::SetNoticeHandler(previous); }
  } restore{platform::ui::SetNoticeHandler([&](const std::string&, const std::string&) { ++notices; })};
  app::MainWindow& f = Start(images().tones().cue);
  f.onRefreshTick();
  f.playButton->click();
  ASSERT_TRUE(RefreshUntil([&] { return DiscSeconds() > 2.0; }, 4s)) << "the position stood still";
  EXPECT_EQ(f.cdPanel.isPlaying, cd::CdPanel::kTrue);
  EXPECT_EQ(Ask("status cd mode"), "playing");
  EXPECT_EQ(notices.load(), 1);
  f.stopButton->click();
  EXPECT_EQ(Ask("status cd mode"), "stopped");
}

TEST_F(CdWindowPlaybackTest, EndOfDiscLeavesTheDiscStopped) {
  app::MainWindow& f = Start(images().tones().cue);
  f.onRefreshTick();
  ASSERT_EQ(f.cdPanel.discReady, cd::CdPanel::kTrue);
  // Stand 1.5 s before the end, as a second client would put it.
  ASSERT_EQ(Mci("set cd time format milliseconds"), 0u);
  ASSERT_EQ(Mci("seek cd to 16500"), 0u);
  ASSERT_EQ(Mci("set cd time format tmsf"), 0u);
  f.playButton->click();
  f.onRefreshTick();
  EXPECT_EQ(f.cdPanel.isPlaying, cd::CdPanel::kTrue);
  EXPECT_EQ(f.cdPanel.currentTrack, 3);
  ASSERT_TRUE(RefreshUntil([&] { return f.cdPanel.isPlaying == cd::CdPanel::kFalse; }, 5s))
      << Ask("status cd mode");
  EXPECT_EQ(Ask("status cd mode"), "stopped");
  EXPECT_NEAR(HeardTone(600ms), 0, 0.1);
}

TEST_F(CdWindowPlaybackTest, EjectOnAnImageEmptiesTheDriveAndCloseBringsTheDiscBack) {
  app::MainWindow& f = Start(images().tones().cue);
  f.onRefreshTick();
  ASSERT_EQ(f.cdPanel.discReady, cd::CdPanel::kTrue);
  f.playButton->click();
  ASSERT_NEAR(HeardTone(600ms), 440, 5);

  f.ejectButton->click();
  EXPECT_EQ(Ask("status cd media present"), "false");
  EXPECT_EQ(f.cdPanel.discReady, cd::CdPanel::kFalse);
  EXPECT_EQ(f.cdPanel.statusBox->text(), "No CD");
  EXPECT_EQ(f.cdPanel.trackCountLabel->text(), "");
  EXPECT_FALSE(f.playButton->isEnabled());
  EXPECT_FALSE(f.nextButton->isEnabled());
  std::this_thread::sleep_for(300ms);
  EXPECT_NEAR(HeardTone(600ms), 0, 0.1) << "sound with the door open";

  f.cdPanel.onCloseTray();
  EXPECT_EQ(Ask("status cd media present"), "true");
  EXPECT_EQ(f.cdPanel.discReady, cd::CdPanel::kTrue);
  EXPECT_EQ(f.cdPanel.statusBox->text(), "Cd Ready");
  EXPECT_EQ(f.cdPanel.trackCountLabel->text(), "Tracks: 3");
  EXPECT_TRUE(f.playButton->isEnabled());
  EXPECT_EQ(Ask("status cd mode"), "stopped");
}

TEST_F(CdWindowPlaybackTest, DataTrackIsNeverPlayed) {
  app::MainWindow& f = Start(images().withData().cue);
  f.onRefreshTick();
  ASSERT_EQ(f.cdPanel.discReady, cd::CdPanel::kTrue);
  EXPECT_EQ(f.cdPanel.trackCount, 3);
  f.playButton->click();
  EXPECT_NEAR(HeardTone(800ms), 440, 5);
  // Next names track 2, the data track: the player goes on to track 3.
  f.nextButton->click();
  EXPECT_NEAR(HeardTone(), 880, 5);
  EXPECT_LT(LastPeak(), 17500) << "the data track's bytes were played";
  f.onRefreshTick();
  EXPECT_EQ(f.cdPanel.currentTrack, 3);
}

TEST_F(CdWindowPlaybackTest, ACueWrittenAfterStartIsPickedUpAndPlays) {
  testkit::DiscImages late;  // a directory of its own, where the image appears later
  ASSERT_TRUE(late.ok()) << late.error();
  const std::string cue = late.dir() + "/late.cue";
  app::MainWindow& f = Start(cue);
  ASSERT_EQ(f.cdPanel.positionDisplay->text(), QStringLiteral("Cd in use"));

  // Two seconds of ticks on an image that is not there: only the open is tried.
  const auto written = std::chrono::steady_clock::now() + 2s;
  while (std::chrono::steady_clock::now() < written) {
    trace.mark();
    f.onRefreshTick();
    EXPECT_EQ(trace.mciCommands(), std::vector<std::string>{"open cdaudio alias cd wait shareable"});
    EXPECT_FALSE(f.playButton->isEnabled());
    std::this_thread::sleep_for(250ms);
  }
  testkit::TestDisc disc;
  ASSERT_TRUE(late.write("late", {550, 770}, kTrackSeconds, disc)) << late.error();
  ASSERT_EQ(disc.cue, cue);

  ASSERT_TRUE(RefreshUntil([&] { return f.cdPanel.discReady == cd::CdPanel::kTrue; }, 3s))
      << f.cdPanel.positionDisplay->text();
  EXPECT_EQ(f.cdPanel.trackCountLabel->text(), QStringLiteral("Tracks: 2"));
  EXPECT_TRUE(f.ejectButton->isEnabled());
  f.playButton->click();
  EXPECT_NEAR(HeardTone(), 550, 5);
  EXPECT_FALSE(f.ended());
  EXPECT_TRUE(messages.empty());
}

}  // namespace
