// SPDX-License-Identifier: GPL-3.0-or-later
// The real drive path end to end, on the virtual CD-ROM drive: the window,
// CdioDrive, libcdio's Linux driver and paranoia reading /dev/cdrom as on a
// laptop, played into a private PulseAudio null sink. main() runs this
// program again with libvirtual-cdrom.so preloaded.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "app/main_window.h"
#include "cd_audio_rig.h"
#include "disc_image_writer.h"
#include "platform/mci/mci.h"
#include "support/cd_window.h"
#include "support/disc_image.h"
#include "support/loop_gaps.h"
#include "support/signal_measure.h"
#include "support/sink_recording.h"
#include "support/virtual_cdrom_main.h"
#include "virtual_cdrom_control.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kTrackSeconds = testkit::DiscImages::kTrackSeconds;
constexpr int kTrackSectors = static_cast<int>(kTrackSeconds * 75);
constexpr int kToneAmplitude = 16384;  // the images' tones are at half scale

class VirtualDriveTest : public testkit::CdWindowTest {
 protected:
  static void SetUpTestSuite() {
    testkit::AudioRig::Start("orvex_vdrive");
    extra_ = std::make_unique<testkit::DiscImages>();
    extra_->write("five", {330, 440, 550, 660, 770}, 4.0, five_);
  }
  static void TearDownTestSuite() {
    extra_.reset();
    testkit::AudioRig::Stop();
  }
  void SetUp() override {
    ASSERT_TRUE(testkit::AudioRig::Ready());
    ASSERT_TRUE(extra_->ok()) << extra_->error();
    ASSERT_TRUE(drive_.waitReady(5s)) << "no virtual drive on " << testkit::VirtualCdromSocket();
    ASSERT_TRUE(drive_.run("clear"));
    ASSERT_TRUE(drive_.closeTray());
    ASSERT_TRUE(drive_.insert(testkit::AudioRig::images().tones().cue));
    ASSERT_TRUE(drive_.clearLog());
    CdWindowTest::SetUp();
    SetEnv("ORVEX_PCM", "pulse");
  }

  /// The window with ORVEX_CDAUDIO unset: the default drive, as a user starts it.
  app::MainWindow& StartOnDefaultDrive() {
    SetEnv("ORVEX_CDAUDIO", std::nullopt);
    return OpenWindow();
  }
  /// Starts on the default drive and waits until the panel shows the disc.
  app::MainWindow& StartReady() {
    app::MainWindow& f = StartOnDefaultDrive();
    EXPECT_TRUE(RefreshUntil([&] { return f.cdPanel.discReady == cd::CdPanel::kTrue; }, 5s))
        << Ask("status cd mode");
    return f;
  }
  /// Runs the refresh every `interval`, as refreshTimer would, until `done` holds.
  template <typename Pred>
  bool RefreshUntil(Pred done, std::chrono::milliseconds timeout, std::chrono::milliseconds interval = 100ms) {
    const auto end = Clock::now() + timeout;
    for (;;) {
      form->onRefreshTick();
      if (done()) return true;
      if (Clock::now() >= end) return false;
      QApplication::processEvents();
      std::this_thread::sleep_for(interval);
    }
  }
  /// With refreshTimer running as in the program: the time until `done` holds.
  template <typename Pred>
  std::optional<std::chrono::milliseconds> TimeUntil(Pred done, std::chrono::milliseconds timeout) {
    const auto start = Clock::now();
    while (Clock::now() - start < timeout) {
      if (done()) return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
      QApplication::processEvents(QEventLoop::AllEvents, 10);
      std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
  }
  /// Waits, bounded, until the drive has seen a command containing `text`.
  bool DriveSaw(const std::string& text, std::chrono::milliseconds timeout = 3s) {
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
      if (drive_.logged(text)) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  double HeardTone(std::chrono::milliseconds ms = 1000ms) {
    last_ = testkit::RecordSink(testkit::AudioRig::pulse(), ms);
    return testkit::SteadyTone(last_);
  }
  template <typename W>
  static std::string Text(const W* widget) {
    return widget->text().toStdString();
  }

  testkit::VirtualCdromControl drive_{testkit::VirtualCdromSocket()};
  std::vector<std::int16_t> last_;
  static inline std::unique_ptr<testkit::DiscImages> extra_;
  static inline testkit::TestDisc five_;
};

TEST_F(VirtualDriveTest, DefaultDriveIsFoundReadAndPlayed) {
  app::MainWindow& f = StartReady();
  EXPECT_EQ(Text(f.cdPanel.trackCountLabel), "Tracks: 3");
  EXPECT_EQ(Text(f.cdPanel.statusBox), "Cd Ready");
  EXPECT_TRUE(drive_.logged("ioctl CDROM_DRIVE_STATUS -> 4"));
  EXPECT_TRUE(drive_.logged("ioctl CDROMREADTOCHDR -> 0"));

  f.playButton->click();
  EXPECT_NEAR(HeardTone(), 440, 5);
  EXPECT_TRUE(drive_.logged("READ CD")) << "the sound did not come from the drive";
  f.nextButton->click();
  EXPECT_NEAR(HeardTone(), 660, 5);
}

TEST_F(VirtualDriveTest, EjectReachesTheDriveAndCloseLoadsTheDiscAgain) {
  app::MainWindow& f = StartReady();
  f.playButton->click();
  ASSERT_NEAR(HeardTone(600ms), 440, 5);
  f.ejectButton->click();
  EXPECT_TRUE(DriveSaw("CDROMEJECT")) << "Eject did not reach the drive";
  EXPECT_TRUE(RefreshUntil([&] { return drive_.send("status").starts_with("tray open"); }, 3s));
  EXPECT_TRUE(RefreshUntil([&] { return Text(f.cdPanel.statusBox) == "No CD"; }, 3s)) << Text(f.cdPanel.statusBox);
  EXPECT_NEAR(HeardTone(600ms), 0, 0.1) << "sound with the tray open";

  f.cdPanel.onCloseTray();
  EXPECT_TRUE(DriveSaw("CDROMCLOSETRAY"));
  EXPECT_TRUE(RefreshUntil([&] { return f.cdPanel.discReady == cd::CdPanel::kTrue; }, 4s));
  EXPECT_EQ(Text(f.cdPanel.trackCountLabel), "Tracks: 3");
}

// The drive's own button, a new disc, and a disc swapped between two looks
// (the tray never seen open): with refreshTimer running as in the program.
TEST_F(VirtualDriveTest, TrayMovedAtTheDriveAndDiscsChanged) {
  app::MainWindow& f = StartReady();
  f.refreshTimer->start();
  f.playButton->click();
  ASSERT_NEAR(HeardTone(600ms), 440, 5);

  ASSERT_TRUE(drive_.openTray());
  const auto reset = TimeUntil([&] { return Text(f.cdPanel.statusBox) == "No CD"; }, 3s);
  ASSERT_TRUE(reset) << "the panel still shows " << Text(f.cdPanel.statusBox);
  EXPECT_LE(reset->count(), 1500 + 100) << "button to \"No CD\"";
  EXPECT_EQ(Text(f.cdPanel.trackCountLabel), "");
  EXPECT_NEAR(HeardTone(600ms), 0, 0.1) << "sound with the tray open";

  ASSERT_TRUE(drive_.insert(five_.cue));
  ASSERT_TRUE(drive_.closeTray());
  EXPECT_TRUE(TimeUntil([&] { return Text(f.cdPanel.trackCountLabel) == "Tracks: 5"; }, 4s))
      << Text(f.cdPanel.trackCountLabel);

  // Out and in again within one look of the drive monitor.
  ASSERT_TRUE(drive_.openTray());
  ASSERT_TRUE(drive_.insert(testkit::AudioRig::images().tones().cue));
  ASSERT_TRUE(drive_.closeTray());
  EXPECT_TRUE(TimeUntil([&] { return Text(f.cdPanel.trackCountLabel) == "Tracks: 3"; }, 4s))
      << "the swapped disc was not noticed: " << Text(f.cdPanel.trackCountLabel);
  f.refreshTimer->stop();
}

TEST_F(VirtualDriveTest, DriveHeldByAnotherProgramIsInUse) {
  ASSERT_TRUE(drive_.busy(true));
  app::MainWindow& f = StartOnDefaultDrive();
  EXPECT_EQ(Text(f.cdPanel.positionDisplay), "Cd in use");
  EXPECT_TRUE(drive_.logged("-> EBUSY"));
  f.onRefreshTick();
  EXPECT_EQ(Text(f.cdPanel.positionDisplay), "Cd in use") << "the refused open did not stay refused";
  EXPECT_FALSE(f.playButton->isEnabled());

  // Freed: a refresh pass opens it again and the disc is set up.
  ASSERT_TRUE(drive_.busy(false));
  EXPECT_TRUE(RefreshUntil([&] { return f.cdPanel.discReady == cd::CdPanel::kTrue; }, 5s, 1000ms))
      << Text(f.cdPanel.positionDisplay);
  EXPECT_EQ(Text(f.cdPanel.trackCountLabel), "Tracks: 3");
  f.playButton->click();
  EXPECT_NEAR(HeardTone(), 440, 5);
  EXPECT_FALSE(f.ended());
}

// Sectors the drive cannot read, two seconds into track 2, each failed read
// taking the drive 20 ms: paranoia gives up on them, the player plays
// silence there, and the position keeps time through it.
TEST_F(VirtualDriveTest, UnreadableRunPlaysAsSilenceAndPlayingGoesOn) {
  const int first = kTrackSectors + 150;
  const int count = 38;  // half a second
  ASSERT_TRUE(drive_.unreadable(first, first + count - 1, 20));
  StartReady();
  testkit::Recording recording(testkit::AudioRig::pulse());
  ASSERT_TRUE(recording.ok()) << recording.error();
  ASSERT_EQ(Mci("play cd from 2"), 0u);
  ASSERT_TRUE(RefreshUntil([&] { return DiscSeconds() - kTrackSeconds > 0.2; }, 5s)) << "no sound";
  const double p0 = DiscSeconds();
  const auto t0 = Clock::now();
  ASSERT_TRUE(recording.waitForFrames(44100 * 4, 10s));
  const double p1 = DiscSeconds();
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  EXPECT_NEAR(p1 - p0, wall, 0.25) << "the position did not keep time through the bad sectors";
  EXPECT_TRUE(drive_.logged("CHECK CONDITION 03/11/05")) << "the bad sectors were never read";
  EXPECT_EQ(Ask("status cd mode"), "playing");

  const std::vector<std::int16_t> heard = recording.samples();
  EXPECT_LE(testkit::PeakOf(heard), kToneAmplitude + 200) << "a burst above the track's own level";
  const std::vector<std::int16_t> steady = testkit::AudiblePart(heard);
  ASSERT_GT(steady.size(), 44100U) << "almost nothing was heard";
  EXPECT_NEAR(testkit::DominantFrequency(steady), 660, 5);
  // Between the first and the last sound, one stretch of silence of about
  // the bad sectors' length, and sound after it.
  const auto quiet = [&](std::size_t frame) {
    return std::abs(heard[2 * frame]) < 64 && std::abs(heard[2 * frame + 1]) < 64;
  };
  std::size_t begin = 0, end = heard.size() / 2;
  while (begin < end && quiet(begin)) ++begin;
  while (end > begin && quiet(end - 1)) --end;
  std::size_t run = 0, longest = 0, longestEnd = 0;
  for (std::size_t i = begin; i < end; ++i) {
    run = quiet(i) ? run + 1 : 0;
    if (run > longest) longestEnd = i;
    longest = std::max(longest, run);
  }
  // Paranoia gives up whole reads, so a few good sectors beside the scratch
  // go silent with it.
  const double silent = static_cast<double>(longest) / 44100;
  EXPECT_GE(silent, count / 75.0 - 0.02) << "the unreadable run was not played as silence";
  EXPECT_LE(silent, count / 75.0 + 0.25) << "far more than the unreadable run went silent";
  EXPECT_GT(end - longestEnd, 44100U / 2) << "playing stopped after the unreadable run";
}

// Sectors wrong on their first two reads: paranoia reads them again until two
// reads agree, and what is heard is the image's samples exactly.
TEST_F(VirtualDriveTest, SectorsWrongOnFirstReadsAreRepaired) {
  ASSERT_TRUE(drive_.wrong(40, 60, 2));
  app::MainWindow& f = StartReady();
  testkit::Recording recording(testkit::AudioRig::pulse());
  ASSERT_TRUE(recording.ok()) << recording.error();
  f.playButton->click();
  ASSERT_TRUE(recording.waitForFrames(44100 * 3, 10s));
  std::vector<std::int16_t> heard = testkit::AudiblePart(recording.samples(), 1);
  ASSERT_GT(heard.size(), 2U * 44100);

  std::vector<std::int16_t> image(static_cast<std::size_t>(kTrackSectors) * 588 * 2);
  std::ifstream bin(testkit::AudioRig::images().dir() + "/tones.bin", std::ios::binary);
  bin.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(image.size() * 2));
  // Where the recording starts in the image: the first 2000 frames match exactly.
  const std::size_t window = 4000;
  std::size_t at = image.size();
  for (std::size_t i = 0; i + window <= image.size(); i += 2) {
    if (std::equal(heard.begin(), heard.begin() + window, image.begin() + static_cast<long>(i))) {
      at = i;
      break;
    }
  }
  ASSERT_LT(at, image.size()) << "the recording's start is nowhere in the image";
  const std::size_t n = std::min(heard.size(), image.size() - at);
  std::size_t differ = 0;
  for (std::size_t i = 0; i < n; ++i) differ += heard[i] != image[at + i];
  EXPECT_EQ(differ, 0U) << "samples of " << n << " differ from the image";
  EXPECT_GT(at + n, std::size_t{61} * 588 * 2) << "the recording did not reach past the bad sectors";
  int reads = 0;
  for (const std::string& line : drive_.log()) reads += line.find("READ CD") != std::string::npos;
  EXPECT_GT(reads, 3);
}

// A drive that spins up for 2 s before its first read: Play answers at once,
// the window keeps answering, the sound starts when the data comes, and
// closing the window does not wait for the read.
TEST_F(VirtualDriveTest, SpinUpNeverHoldsTheWindow) {
  app::MainWindow& f = StartReady();
  ASSERT_TRUE(drive_.slow(2000));
  testkit::Recording recording(testkit::AudioRig::pulse());
  ASSERT_TRUE(recording.ok()) << recording.error();
  QElapsedTimer click;
  click.start();
  f.playButton->click();
  EXPECT_LT(click.elapsed(), 250) << "Play waited for the drive";

  // The event loop's longest gap while the drive spins up.
  testkit::LoopGaps gaps([&] { f.onRefreshTick(); });
  const auto heardAt = TimeUntil([&] { return testkit::AudiblePart(recording.samples()).size() > 4410; }, 6s);
  gaps.stop();
  const qint64 toSound = click.elapsed();
  ASSERT_TRUE(heardAt) << "no sound after the spin-up";
  EXPECT_GE(toSound, 1900) << "sound before the drive had spun up";
  EXPECT_LT(gaps.longest(), 200) << "the window stalled";

  // Stop and Play again from another place in the middle of a spin-up,
  // then close the window in the middle of the next one.
  f.stopButton->click();
  ASSERT_TRUE(drive_.slow(2000));
  f.playButton->click();
  std::this_thread::sleep_for(300ms);
  QElapsedTimer command;
  command.start();
  f.nextButton->click();
  EXPECT_LT(command.elapsed(), 250) << "Next waited for the read";
  std::this_thread::sleep_for(300ms);
  command.restart();
  form->close();
  EXPECT_LT(command.elapsed(), 250) << "\"close all\" waited for the read";
}

}  // namespace

int main(int argc, char** argv) { return testkit::RunTestsWithVirtualCdrom(argc, argv, "/dev/cdrom,/dev/sr0="); }
