// SPDX-License-Identifier: GPL-3.0-or-later
// The disc backend on real components: libcdio reading BIN/CUE images, ALSA
// device "pulse" playing into a private PulseAudio null sink, recorded back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "cd_audio_rig.h"
#include "platform/cd_drive/cdio_drive.h"
#include "platform/playback/software_cd_line.h"
#include "support/disc_image.h"
#include "support/pulse_server.h"
#include "support/sample_files.h"
#include "support/signal_measure.h"
#include "support/sink_recording.h"
#include "support/temp_dir.h"

namespace {

using platform::cd_drive::CdioDrive;
using platform::mci::CdMode;
using namespace std::chrono_literals;

// Track length in CD frames, 75 to the second. The three tracks lie back to back, so track n
// starts at frame (n - 1) * kTrackFrames and the disc ends at 3 * kTrackFrames.
constexpr std::int32_t kTrackFrames = static_cast<std::int32_t>(testkit::DiscImages::kTrackSeconds * 75);

using testkit::PeakOf;

// Polls every 10 ms on the steady clock, so a change of the system time cannot stretch or cut the
// wait. The predicate runs on the calling thread.
template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last look after the deadline: a condition that came true during the final sleep still
  // counts.
  return pred();
}

// One audio rig serves the whole suite, while each test opens its own drive. If the rig is not
// ready, the ASSERT in SetUp keeps the test body from running.
class CdPlaybackTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testkit::AudioRig::Start("orvex_cd_backend"); }
  static void TearDownTestSuite() { testkit::AudioRig::Stop(); }
  void SetUp() override { ASSERT_TRUE(testkit::AudioRig::Ready()); }

  // Gives null when the image cannot be opened. ASSERT needs a function returning void, so only an
  // EXPECT is possible here and each caller has to ASSERT the pointer before using it.
  std::unique_ptr<CdioDrive> open(const testkit::TestDisc& disc, const std::string& pcm = "pulse") {
    std::string error;
    auto drive = CdioDrive::Open(disc.cue, pcm, error);
    EXPECT_TRUE(drive) << error;
    return drive;
  }

  std::vector<std::int16_t> listen(std::chrono::milliseconds ms) {
    return testkit::RecordSink(testkit::AudioRig::pulse(), ms);
  }
  static const testkit::DiscImages& images() { return testkit::AudioRig::images(); }
};

TEST_F(CdPlaybackTest, TableOfContentsOfBothImages) {
  auto tones = open(images().tones());
  ASSERT_TRUE(tones);
  EXPECT_TRUE(tones->isImage());
  auto tracks = tones->tracks();
  // Fatal, because the loop below indexes three entries.
  ASSERT_EQ(tracks.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(tracks[i].startFrame, i * kTrackFrames) << "track " << i + 1;
    EXPECT_EQ(tracks[i].lengthFrames, kTrackFrames) << "track " << i + 1;
    EXPECT_TRUE(tracks[i].audio) << "track " << i + 1;
  }
  auto mixed = open(images().withData());
  ASSERT_TRUE(mixed);
  tracks = mixed->tracks();
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_TRUE(tracks[0].audio);
  EXPECT_FALSE(tracks[1].audio);
  EXPECT_TRUE(tracks[2].audio);
  const auto status = mixed->status();
  EXPECT_TRUE(status.mediaPresent);
  EXPECT_EQ(status.mode, CdMode::Stopped);
  EXPECT_EQ(status.positionFrame, 0);
}

TEST_F(CdPlaybackTest, PlaysEachTrackToneAndAdvancesInRealTime) {
  auto drive = open(images().tones());
  ASSERT_TRUE(drive);
  const struct {
    int track;
    double hz;
  } cases[] = {{1, 440}, {2, 660}, {3, 880}};
  // Each round calls play() with the previous track still sounding, so this also covers jumping
  // from one place to another without a stop.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.track);
    const std::int32_t start = (c.track - 1) * kTrackFrames;
    ASSERT_EQ(drive->play(start), 0u);
    EXPECT_EQ(drive->status().mode, CdMode::Playing);
    const auto heard = testkit::AudiblePart(listen(1500ms));
    // Checked before the frequency, so that silence is reported as silence and not as a wrong
    // tone.
    ASSERT_GT(heard.size(), 4000u) << "silence";
    EXPECT_NEAR(testkit::DominantFrequency(heard), c.hz, 5.0);
  }
  // Position against the wall clock, from inside track 1.
  ASSERT_EQ(drive->play(30), 0u);
  // Starting from frame 30, this waits until playback is visibly moving, which keeps the start-up
  // delay out of the measured stretch.
  ASSERT_TRUE(WaitFor([&] { return drive->status().positionFrame > 40; }, 2s));
  const auto t0 = std::chrono::steady_clock::now();
  const std::int32_t p0 = drive->status().positionFrame;
  std::this_thread::sleep_for(2s);
  const std::int32_t p1 = drive->status().positionFrame;
  // The time that really passed is measured, because sleep_for may run over its 2 s.
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Frames become seconds at 75 each: an advance of 150 frames is 2.0 s. The tolerance of 0.15 s
  // is about 11 frames.
  EXPECT_NEAR((p1 - p0) / 75.0, wall, 0.15);
  EXPECT_EQ(drive->stop(), 0u);
  EXPECT_EQ(drive->status().mode, CdMode::Stopped);
}

TEST_F(CdPlaybackTest, PauseSilencesAndKeepsThePosition) {
  auto drive = open(images().tones());
  ASSERT_TRUE(drive);
  // Ten frames into track 2, so the tone after the resume has to be 660 Hz.
  ASSERT_EQ(drive->play(kTrackFrames + 10), 0u);
  ASSERT_TRUE(WaitFor([&] { return drive->status().positionFrame > kTrackFrames + 50; }, 3s));
  ASSERT_EQ(drive->pause(), 0u);
  const auto paused = drive->status();
  EXPECT_EQ(paused.mode, CdMode::Paused);
  std::this_thread::sleep_for(300ms);  // what was queued before the pause plays out
  const auto quiet = listen(700ms);
  EXPECT_LT(testkit::Rms(quiet), 50.0);
  // Exactly equal, about a second later: not one frame may be counted while paused, even though
  // queued sound was still playing out.
  EXPECT_EQ(drive->status().positionFrame, paused.positionFrame);
  // Without a frame, play() goes on from the held position.
  ASSERT_EQ(drive->play(std::nullopt), 0u);
  EXPECT_EQ(drive->status().mode, CdMode::Playing);
  const auto heard = testkit::AudiblePart(listen(1000ms));
  ASSERT_GT(heard.size(), 4000u) << "silence after resume";
  EXPECT_NEAR(testkit::DominantFrequency(heard), 660, 5.0);
  EXPECT_GE(drive->status().positionFrame, paused.positionFrame);
  // Together with the check above, this bounds the resume: not before the paused frame, and less
  // than 3 s past it after about 1 s of listening.
  EXPECT_LT(drive->status().positionFrame, paused.positionFrame + 3 * 75);
}

TEST_F(CdPlaybackTest, EndOfDiscStopsAtTheEnd) {
  auto drive = open(images().tones());
  ASSERT_TRUE(drive);
  const std::int32_t end = 3 * kTrackFrames;
  // One second before the end, so the disc runs out by itself well within the 4 s allowed.
  ASSERT_EQ(drive->play(end - 75), 0u);
  ASSERT_TRUE(WaitFor([&] { return drive->status().mode == CdMode::Stopped; }, 4s));
  // The position rests at the end frame, one past the last frame that can be played.
  EXPECT_EQ(drive->status().positionFrame, end);
  // Play again starts the disc over.
  ASSERT_EQ(drive->play(std::nullopt), 0u);
  EXPECT_EQ(drive->status().mode, CdMode::Playing);
  // Less than a second in, so playing went back to the start instead of staying at the end.
  EXPECT_LT(drive->status().positionFrame, 75);
}

TEST_F(CdPlaybackTest, OutOfRangePositionsAreRefused) {
  auto drive = open(images().tones());
  ASSERT_TRUE(drive);
  const std::int32_t end = 3 * kTrackFrames;
  // One below the first frame, one past the end and far past it. The end itself is left out
  // because it is accepted, as checked below.
  for (std::int32_t frame : {-1, end + 1, end + 1000}) {
    SCOPED_TRACE(frame);
    EXPECT_NE(drive->play(frame), 0u);
    EXPECT_NE(drive->seek(frame), 0u);
  }
  // The end itself is a place to stand, with nothing left to play.
  EXPECT_EQ(drive->seek(end), 0u);
  EXPECT_EQ(drive->status().positionFrame, end);
  // Succeeds, unlike a position past the end, but leaves the drive stopped at once.
  EXPECT_EQ(drive->play(end), 0u);
  EXPECT_EQ(drive->status().mode, CdMode::Stopped);
  EXPECT_EQ(drive->status().positionFrame, end);
}

TEST_F(CdPlaybackTest, DataTrackIsNeverPlayed) {
  auto drive = open(images().withData());
  ASSERT_TRUE(drive);
  // From the data track's start: the next audio track plays.
  ASSERT_EQ(drive->play(kTrackFrames), 0u);
  auto heard = listen(1200ms);
  // The tones peak near half scale, about 16384, so a higher peak means that something other than
  // a tone was played.
  EXPECT_LT(PeakOf(heard), 17500) << "noise of the data track";
  EXPECT_NEAR(testkit::DominantFrequency(testkit::AudiblePart(heard)), 880, 5.0);
  // The position moves with the skip: play() was given the start of track 2, yet the drive reports
  // a place in track 3.
  EXPECT_GE(drive->status().positionFrame, 2 * kTrackFrames);
  // Across the end of track 1: straight on to track 3, nothing in between.
  ASSERT_EQ(drive->play(kTrackFrames - 40), 0u);
  heard = listen(1500ms);
  EXPECT_LT(PeakOf(heard), 17500) << "noise of the data track";
  ASSERT_TRUE(WaitFor([&] { return drive->status().positionFrame >= 2 * kTrackFrames; }, 2s));
  drive->stop();
}

TEST_F(CdPlaybackTest, ImageDoorTakesTheDiscAwayAndBringsItBack) {
  auto drive = open(images().tones());
  ASSERT_TRUE(drive);
  ASSERT_EQ(drive->play(100), 0u);
  // The door opens while the disc is playing, so this has to end the playback as well as remove
  // the disc.
  ASSERT_EQ(drive->setDoor(true), 0u);
  auto status = drive->status();
  EXPECT_FALSE(status.mediaPresent);
  EXPECT_EQ(status.mode, CdMode::Open);
  EXPECT_TRUE(drive->tracks().empty());
  EXPECT_NE(drive->play(std::nullopt), 0u);
  // Time for sound that was already queued to run out before the silence is measured.
  std::this_thread::sleep_for(300ms);
  EXPECT_LT(testkit::Rms(listen(500ms)), 50.0);
  ASSERT_EQ(drive->setDoor(false), 0u);
  status = drive->status();
  EXPECT_TRUE(status.mediaPresent);
  EXPECT_EQ(status.mode, CdMode::Stopped);
  // The disc comes back stopped at its start; the place reached before the door opened is not
  // kept.
  EXPECT_EQ(status.positionFrame, 0);
  EXPECT_EQ(drive->tracks().size(), 3u);
}

TEST_F(CdPlaybackTest, CommandsReturnPromptlyAndSoundStartsSoon) {
  auto drive = open(images().tones());
  ASSERT_TRUE(drive);
  using Op = std::function<std::uint32_t()>;
  // The order matters, since each step runs in the state the one before it left: pause needs a
  // playing disc, resume a paused one. The door is closed last so that the play() after the loop
  // has a disc.
  const struct {
    const char* name;
    Op op;
  } steps[] = {
      {"play", [&] { return drive->play(0); }},
      {"status", [&] { return drive->status().mediaPresent ? 0u : 1u; }},
      {"pause", [&] { return drive->pause(); }},
      {"resume", [&] { return drive->play(std::nullopt); }},
      {"play from", [&] { return drive->play(2 * kTrackFrames); }},
      {"seek", [&] { return drive->seek(kTrackFrames); }},
      {"play again", [&] { return drive->play(std::nullopt); }},
      {"stop", [&] { return drive->stop(); }},
      {"door open while playing", [&] { return drive->play(0) | drive->setDoor(true); }},
      {"door closed", [&] { return drive->setDoor(false); }},
  };
  for (const auto& step : steps) {
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(step.op(), 0u) << step.name;
    // The limit is for the call alone, not for the sound it causes; that is timed separately
    // below.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 250ms) << step.name;
  }
  ASSERT_EQ(drive->play(0), 0u);
  // firstSound() is empty until there is something to report, so the wait must succeed before the
  // value is read.
  ASSERT_TRUE(WaitFor([&] { return drive->firstSound().has_value(); }, 2s));
  EXPECT_LT(*drive->firstSound(), 500ms);
  drive->stop();
}

TEST_F(CdPlaybackTest, SoftwareCdLineScalesAndMutes) {
  auto drive = open(images().tones());
  ASSERT_TRUE(drive);
  ASSERT_EQ(drive->play(0), 0u);
  const double full = testkit::Rms(testkit::AudiblePart(listen(800ms)));
  // Proves there was sound to scale, and keeps the division below away from zero.
  ASSERT_GT(full, 1000.0);
  platform::playback::SoftwareCdLine::Instance().setVolume(32768, 32768);
  // Lets sound queued at the old volume pass, so that it does not raise the second measurement.
  std::this_thread::sleep_for(400ms);
  const double half = testkit::Rms(testkit::AudiblePart(listen(800ms)));
  // A ratio, so the result does not depend on the level of the tone itself.
  EXPECT_NEAR(half / full, 0.5, 0.05);
  platform::playback::SoftwareCdLine::Instance().setMuted(true);
  std::this_thread::sleep_for(400ms);
  EXPECT_LT(testkit::Rms(listen(500ms)), 50.0);
  drive->stop();
}

// ALSA's null device takes every sample at once and plays none: the disc
// still plays at one second a second.
class CdNullOutputTest : public ::testing::Test {
 protected:
  // No sound server is needed here, only the images, which each test gets afresh.
  void SetUp() override { ASSERT_TRUE(images_.ok()) << images_.error(); }
  std::unique_ptr<CdioDrive> open(const std::string& cue) {
    std::string error;
    auto drive = CdioDrive::Open(cue, "null", error);
    EXPECT_TRUE(drive) << error;
    return drive;
  }
  testkit::DiscImages images_;
};

TEST_F(CdNullOutputTest, AnOutputFasterThanRealTimeKeepsTime) {
  testkit::TestDisc disc;
  // One track of five seconds, 375 frames.
  ASSERT_TRUE(images_.write("five", {440}, 5.0, disc)) << images_.error();
  auto drive = open(disc.cue);
  ASSERT_TRUE(drive);
  const auto seconds = [&] { return drive->status().positionFrame / 75.0; };
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(drive->play(0), 0u);
  // Sleeping until a fixed point counts the time taken by play() as part of the 2 s.
  std::this_thread::sleep_until(start + 2s);
  EXPECT_NEAR(seconds(), 2.0, 0.3);
  EXPECT_EQ(drive->status().mode, CdMode::Playing);
  // A pause holds the position, on an output that cannot be heard too.
  ASSERT_EQ(drive->pause(), 0u);
  const double held = seconds();
  std::this_thread::sleep_for(1s);
  // Exact comparison of doubles is sound here: both are the same whole frame number divided by 75.
  EXPECT_EQ(seconds(), held);
  ASSERT_EQ(drive->play(std::nullopt), 0u);
  const auto resumed = std::chrono::steady_clock::now();
  std::this_thread::sleep_until(resumed + 2s);
  EXPECT_NEAR(seconds(), held + 2.0, 0.3);
  EXPECT_EQ(drive->status().mode, CdMode::Playing);
  // The end comes when five seconds have played, not before.
  ASSERT_TRUE(WaitFor([&] { return drive->status().mode == CdMode::Stopped; }, 4s));
  // Leaves the pause out: the time since the resume plus what had played before it. Held at 2.0 s,
  // the end should come 3.0 s after the resume, which makes 5.0.
  const double played = std::chrono::duration<double>(std::chrono::steady_clock::now() - resumed).count() + held;
  EXPECT_NEAR(played, 5.0, 0.4);
  EXPECT_EQ(drive->status().positionFrame, 5 * 75);
}

TEST_F(CdNullOutputTest, PlayingThroughThousandsOfFilesKeepsOnlyAFewOpen) {
  // 3000 files of a sector each (40 s), a hundred to a track.
  testkit::TempDir dir("orvex-many-files");
  ASSERT_TRUE(dir.ok()) << dir.error();
  // One sector is 588 stereo frames of 16-bit samples, 2352 bytes.
  const std::string sector = testkit::Pcm16Bytes(std::vector<std::int16_t>(588 * 2, 1000), false);
  std::string sheet;
  for (int f = 0; f < 3000; ++f) {
    dir.write(std::to_string(f) + ".bin", sector);
    sheet += "FILE " + std::to_string(f) + ".bin BINARY\n";
    // Only every hundredth file opens a new track, the others continue it: file 200 starts track
    // 03, and there are 30 tracks in all.
    if (f % 100 == 0) {
      const int track = f / 100 + 1;
      sheet +=
          std::string("TRACK ") + (track < 10 ? "0" : "") + std::to_string(track) + " AUDIO\nINDEX 01 00:00:00\n";
    }
  }
  const std::string cue = dir.write("many.cue", sheet);
  auto drive = open(cue);
  ASSERT_TRUE(drive);
  // Counts this process's open descriptors through /proc. The one used for the listing is counted
  // too, but it is in both readings and drops out of the difference.
  const auto openFds = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator{});
  };
  // Taken after the drive is open and before it plays, so only descriptors gained by playing count
  // against the limit.
  const auto before = openFds();
  ASSERT_EQ(drive->play(0), 0u);
  long most = 0;
  const auto until = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < until) {
    // The highest count is kept, since a single look at the end could miss a pile of files opened
    // and closed in between.
    most = std::max<long>(most, openFds() - before);
    std::this_thread::sleep_for(50ms);
  }
  // Played through a few hundred files, read ahead through hundreds more.
  EXPECT_GT(drive->status().positionFrame, 2 * 75);
  EXPECT_LE(most, 12) << "the files played are kept open";
  drive->stop();
}

}  // namespace
