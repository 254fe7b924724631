// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated drive on a virtual clock: time passing while it plays, the
// door, refusals of positions off the disc, and the clock the factory hands it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "platform/mci/clock.h"
#include "platform/mci/simulated_drive.h"

namespace {

using namespace platform::mci;
using std::chrono::milliseconds;

// Two tracks: 2 s (150 frames) and 3 s (225 frames); the disc ends at frame 375.
class SimulatedDriveTest : public ::testing::Test {
 protected:
  SimulatedDriveTest() : drive(TwoTracks(), clock) {}

  // Static, because the constructor calls it while the members are still being initialised.
  static SimulatedDriveOptions TwoTracks() {
    SimulatedDriveOptions options;
    options.disc = std::vector<std::int32_t>{150, 225};
    return options;
  }

  // Nothing waits in real time: the drive shares this clock, and the next status() reflects the
  // new time.
  void Advance(int ms) { clock->advance(milliseconds(ms)); }
  std::int32_t Position() { return drive.status().positionFrame; }
  CdMode Mode() { return drive.status().mode; }
  void ExpectAt(std::int32_t frame, CdMode mode) {
    // One snapshot serves both checks, so position and mode belong to the same answer.
    const CdStatus now = drive.status();
    EXPECT_EQ(now.positionFrame, frame);
    EXPECT_EQ(now.mode, mode);
  }

  // Must stay declared before drive: members are initialised in declaration order, and the drive's
  // constructor is given this clock.
  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  SimulatedDrive drive;
};

TEST_F(SimulatedDriveTest, TableOfContentsFollowsTheLengths) {
  const std::vector<CdTrack> tracks = drive.tracks();
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[0].startFrame, 0);
  EXPECT_EQ(tracks[0].lengthFrames, 150);
  // Each start is the sum of the lengths before it, so the second track begins at 0 + 150.
  EXPECT_EQ(tracks[1].startFrame, 150);
  EXPECT_EQ(tracks[1].lengthFrames, 225);
  EXPECT_EQ(Mode(), CdMode::Stopped);
  EXPECT_TRUE(drive.status().mediaPresent);
}

TEST_F(SimulatedDriveTest, PlaysOnAcrossTracksAndStopsAtTheEnd) {
  ASSERT_EQ(drive.play(std::nullopt), kMciOk);
  struct Step {
    int advanceMs;
    std::int32_t frame;
    CdMode mode;
  };
  // Each advance adds to the ones before, and frames round down at 75 a second: 1999 ms is 149.925
  // and gives 149, while 2013 ms is 150.975 and gives 150, the first frame of the second track. At
  // 4999 ms it is 374; 5013 ms would be 375.975, so the position is held at 375 and the mode turns
  // to Stopped without a call to stop().
  const Step steps[] = {
      {0, 0, CdMode::Playing},       {1000, 75, CdMode::Playing},  {999, 149, CdMode::Playing},
      {14, 150, CdMode::Playing},    {2986, 374, CdMode::Playing}, {14, 375, CdMode::Stopped},
      {60000, 375, CdMode::Stopped},
  };
  int elapsed = 0;
  for (const Step& step : steps) {
    Advance(step.advanceMs);
    elapsed += step.advanceMs;
    EXPECT_EQ(Position(), step.frame) << elapsed << " ms";
    EXPECT_EQ(Mode(), step.mode) << elapsed << " ms";
  }
}

TEST_F(SimulatedDriveTest, PositionIsTheSameHoweverOftenItIsAskedFor) {
  ASSERT_EQ(drive.play(std::nullopt), kMciOk);
  // One step of 7 ms is 0.525 of a frame. A drive that rounded down and started afresh at each
  // status() would stay at 0, whereas 700 ms counted from the start is 52.5 frames and gives 52.
  for (int i = 0; i < 100; ++i) {
    Advance(7);
    drive.status();
  }
  EXPECT_EQ(Position(), 700 * kFramesPerSecond / 1000);
}

TEST_F(SimulatedDriveTest, PauseKeepsThePositionAndPlayResumesFromIt) {
  ASSERT_EQ(drive.play(160), kMciOk);
  Advance(1000);
  ASSERT_EQ(drive.pause(), kMciOk);
  // Paused time does not count: 160 + 75 = 235 is held for five seconds, and playing on for one
  // more second gives 310.
  Advance(5000);
  ExpectAt(235, CdMode::Paused);
  ASSERT_EQ(drive.play(std::nullopt), kMciOk);
  Advance(1000);
  ExpectAt(310, CdMode::Playing);
}

TEST_F(SimulatedDriveTest, PlayWhilePlayingGoesOnWithoutAJump) {
  ASSERT_EQ(drive.play(0), kMciOk);
  Advance(1000);
  // Without a position, play during playback goes on from the current frame; starting again at 0
  // would give 75 in the end instead of 150.
  ASSERT_EQ(drive.play(std::nullopt), kMciOk);
  Advance(1000);
  EXPECT_EQ(Position(), 150);
}

TEST_F(SimulatedDriveTest, StopAndSeekLeaveItStoppedWhereTheyPutIt) {
  ASSERT_EQ(drive.play(0), kMciOk);
  Advance(1000);
  ASSERT_EQ(drive.stop(), kMciOk);
  Advance(1000);
  ExpectAt(75, CdMode::Stopped);

  ASSERT_EQ(drive.play(0), kMciOk);
  // A seek during playback also ends it, so the second that follows leaves the drive at 200.
  ASSERT_EQ(drive.seek(200), kMciOk);
  Advance(1000);
  ExpectAt(200, CdMode::Stopped);
}

TEST_F(SimulatedDriveTest, PauseWhileStoppedStaysStopped) {
  ASSERT_EQ(drive.seek(40), kMciOk);
  // Pausing a stopped drive succeeds but does not make it Paused.
  ASSERT_EQ(drive.pause(), kMciOk);
  ExpectAt(40, CdMode::Stopped);
}

TEST_F(SimulatedDriveTest, PlayAfterTheEndStartsTheDiscAgain) {
  // Frame 300 is one second before the end, so after two seconds the drive has stopped at 375. The
  // next play without a position then starts from 0 and reaches 75 a second later.
  ASSERT_EQ(drive.play(300), kMciOk);
  Advance(2000);
  ASSERT_EQ(Mode(), CdMode::Stopped);
  ASSERT_EQ(drive.play(std::nullopt), kMciOk);
  Advance(1000);
  ExpectAt(75, CdMode::Playing);
}

TEST_F(SimulatedDriveTest, PositionsOffTheDiscAreRefusedAndChangeNothing) {
  ASSERT_EQ(drive.play(100), kMciOk);
  // One below the first frame, one past the end at 375, and a value so large that multiplying it
  // by 1000 would overflow 32 bits.
  const std::int32_t refused[] = {-1, 376, 1 << 30};
  for (std::int32_t frame : refused) {
    EXPECT_EQ(drive.play(frame), kMciErrOutOfRange) << frame;
    EXPECT_EQ(drive.seek(frame), kMciErrOutOfRange) << frame;
  }
  Advance(1000);
  // 100 + 75 = 175: playback went on as if the six refused calls had not been made.
  ExpectAt(175, CdMode::Playing);

  EXPECT_EQ(drive.seek(375), kMciOk);  // the very end is on the disc
  // Playing from the end is accepted, but nothing is left to play, so the mode is Stopped without
  // the clock moving.
  EXPECT_EQ(drive.play(375), kMciOk);
  EXPECT_EQ(Mode(), CdMode::Stopped);
}

TEST_F(SimulatedDriveTest, OpenDoorTakesTheDiscAwayUntilItCloses) {
  ASSERT_EQ(drive.play(200), kMciOk);
  Advance(500);
  ASSERT_EQ(drive.setDoor(true), kMciOk);
  EXPECT_FALSE(drive.status().mediaPresent);
  EXPECT_EQ(Mode(), CdMode::Open);
  EXPECT_TRUE(drive.tracks().empty());
  EXPECT_EQ(drive.play(std::nullopt), kMciErrDeviceNotReady);
  EXPECT_EQ(drive.seek(0), kMciErrDeviceNotReady);
  EXPECT_EQ(drive.pause(), kMciErrDeviceNotReady);
  EXPECT_EQ(drive.stop(), kMciErrDeviceNotReady);
  // Ten seconds from frame 200 would run past the end; the interrupted playback must not turn the
  // mode from Open to Stopped.
  Advance(10000);
  EXPECT_EQ(Mode(), CdMode::Open);

  // Closing the door puts the position back to 0 and does not resume the playback that opening it
  // broke off.
  ASSERT_EQ(drive.setDoor(false), kMciOk);
  EXPECT_TRUE(drive.status().mediaPresent);
  ExpectAt(0, CdMode::Stopped);
  EXPECT_EQ(drive.tracks().size(), 2u);
}

TEST(SimulatedDriveEmpty, HasNoMediaWithTheDoorOpenOrClosed) {
  auto clock = std::make_shared<VirtualClock>();
  SimulatedDrive drive(SimulatedDriveOptions{}, clock);
  EXPECT_FALSE(drive.status().mediaPresent);
  // NotReady stands for a closed door with no disc; while the door is open, the mode is Open with
  // or without one.
  EXPECT_EQ(drive.status().mode, CdMode::NotReady);
  EXPECT_EQ(drive.play(std::nullopt), kMciErrDeviceNotReady);
  ASSERT_EQ(drive.setDoor(true), kMciOk);
  EXPECT_EQ(drive.status().mode, CdMode::Open);
  ASSERT_EQ(drive.setDoor(false), kMciOk);
  EXPECT_EQ(drive.status().mode, CdMode::NotReady);
  EXPECT_FALSE(drive.status().mediaPresent);
}

TEST(SimulatedDriveDoor, StartingOpenHoldsTheDiscBackUntilClosed) {
  SimulatedDriveOptions options;
  options.disc = std::vector<std::int32_t>{100};
  options.doorOpen = true;
  SimulatedDrive drive(options, std::make_shared<VirtualClock>());
  EXPECT_FALSE(drive.status().mediaPresent);
  EXPECT_EQ(drive.status().mode, CdMode::Open);
  // The disc was configured from the start and only held back, so closing the door is enough to
  // present it.
  ASSERT_EQ(drive.setDoor(false), kMciOk);
  EXPECT_TRUE(drive.status().mediaPresent);
}

TEST(SimulatedDriveScript, RefusalsComeBeforeRepliesAndMatchPrefixes) {
  SimulatedDriveOptions options;
  options.refusals = {"play cd", "seek"};
  options.replies = {{"play cd from 2", "never"}, {"status cd mode", "weird"}};
  SimulatedDrive drive(options, std::make_shared<VirtualClock>());
  struct Case {
    const char* command;
    bool answered;
    std::uint32_t code;
    const char* reply;
  };
  // The first command matches both a refusal and a reply, and the refusal wins. The scripted text
  // must be a prefix of the command, not the reverse, so "status cd mode wait" is answered and
  // "pla" is not. An unmatched command gives an empty optional, so the code and reply in those
  // rows are not compared.
  const Case cases[] = {
      {"play cd from 2", true, kMciErrHardware, ""},
      {"seek cd to 1", true, kMciErrHardware, ""},
      {"status cd mode wait", true, kMciOk, "weird"},
      {"status cd position", false, 0, ""},
      {"pla", false, 0, ""},
  };
  for (const Case& c : cases) {
    const std::optional<ScriptedAnswer> answer = drive.scripted(c.command);
    ASSERT_EQ(answer.has_value(), c.answered) << c.command;
    if (!answer) continue;
    EXPECT_EQ(answer->code, c.code) << c.command;
    EXPECT_EQ(answer->reply, c.reply) << c.command;
  }
}

TEST(DeviceClockChoice, DevicesUseTheClockChosenWhenTheyWereMade) {
  auto first = std::make_shared<VirtualClock>();
  SetDeviceClock(first);
  EXPECT_EQ(DeviceClock(), first);
  SimulatedDriveOptions options;
  options.disc = std::vector<std::int32_t>{7500};
  // The drive keeps the clock it is given here. Its 7500 frames last 100 seconds, so ten seconds
  // of playback stay well inside the disc.
  SimulatedDrive drive(options, DeviceClock());

  auto second = std::make_shared<VirtualClock>();
  SetDeviceClock(second);
  ASSERT_EQ(drive.play(0), kMciOk);
  // Moving the newer clock leaves the drive at 0; moving the older one by ten seconds gives 10 *
  // 75 = 750.
  second->advance(milliseconds(10000));
  EXPECT_EQ(drive.status().positionFrame, 0);
  first->advance(milliseconds(10000));
  EXPECT_EQ(drive.status().positionFrame, 750);

  // Null brings back the SteadyClock. The choice outlives this test, so without the reset later
  // users of DeviceClock() would get a clock that stands still.
  SetDeviceClock(nullptr);
  EXPECT_NE(dynamic_cast<SteadyClock*>(DeviceClock().get()), nullptr);
}

TEST(VirtualClockTest, MovesOnlyWhenTold) {
  VirtualClock clock;
  EXPECT_EQ(clock.now(), milliseconds(0));
  clock.advance(milliseconds(1500));
  clock.advance(milliseconds(250));
  EXPECT_EQ(clock.now(), milliseconds(1750));
  // set() is absolute and may go backwards, whereas advance() adds to the time: 1500 + 250 = 1750.
  clock.set(milliseconds(100));
  EXPECT_EQ(clock.now(), milliseconds(100));
}

TEST(VirtualClockTest, AClockSetBackDoesNotMoveAPlayingDiscBackwards) {
  auto clock = std::make_shared<VirtualClock>();
  clock->set(milliseconds(10000));
  SimulatedDriveOptions options;
  options.disc = std::vector<std::int32_t>{7500};
  SimulatedDrive drive(options, clock);
  ASSERT_EQ(drive.play(750), kMciOk);
  // Ten seconds back is 750 frames, which would take the position from 750 to 0 if negative
  // elapsed time were counted.
  clock->set(milliseconds(0));
  EXPECT_EQ(drive.status().positionFrame, 750);
}

}  // namespace
