// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "platform/ui/control_array.h"
#include "support/cd_window.h"

namespace {

using testkit::CdWindowTest;

// Clicks the CD window's transport buttons against a simulated drive and compares the commands
// each click sends with the expected list. On() starts a window on a disc built by Disc(), brings
// the drive to a track, second and state with direct commands, lets the window refresh, and marks
// the trace. What the trace reports afterwards therefore begins with the click under test, and
// Then() appends these three refresh queries to the button's own commands. The later tests make
// the simulated drive refuse a command or lose its disc, to see how far a handler gets.
const std::vector<std::string> kRefresh = {"status cd media present", "status cd position", "status cd mode"};

// Gives track i the field "0d:1d:00", where d is i % 10, so Disc(2) returns
// "sim:disc=01:11:00,02:12:00". The digit repeats after ten tracks: track 11 gets the same field
// as track 1.
std::string Disc(int tracks) {
  std::string disc = "sim:disc=";
  for (int i = 1; i <= tracks; ++i)
    disc += (i > 1 ? ",0" : "0") + std::to_string(i % 10) + ":1" + std::to_string(i % 10) + ":00";
  return disc;
}

// The first list is taken by value and extended, so the shared kRefresh list stays unchanged.
// Then({"pause cd"}, kRefresh) yields four commands, the pause in front.
std::vector<std::string> Then(std::vector<std::string> first, const std::vector<std::string>& rest) {
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

enum class Play { Playing, Paused, Stopped };

// Shared starting point for the button tests. A wrong setup is reported here, ahead of the click,
// because On() checks the panel's fields itself.
class CdTransport : public CdWindowTest {
 protected:
  /// A disc of `tracks`, standing `seconds` into `track` in the given state, read by one refresh.
  app::MainWindow& On(int tracks, int track, int seconds, Play state) {
    app::MainWindow& f = Start(Disc(tracks));
    f.onRefreshTick();
    EXPECT_EQ(Mci("seek cd to " + std::to_string(track)), 0u);
    // A stopped disc at 0:00 needs the seek alone. A stopped disc further into the track has to be
    // played there first and then stopped, which is why seconds > 0 also takes this branch.
    if (state != Play::Stopped || seconds > 0) {
      EXPECT_EQ(Mci("play cd"), 0u);
      // Advance() counts in milliseconds: 3 seconds into the track is Advance(3000).
      Advance(seconds * 1000);
      if (state == Play::Paused) {
        EXPECT_EQ(Mci("pause cd"), 0u);
      }
      if (state == Play::Stopped) {
        EXPECT_EQ(Mci("stop cd wait"), 0u);
      }
    }
    // The commands above went straight to the drive, so the panel needs this second refresh to
    // take over the new track, second and play state.
    f.onRefreshTick();
    EXPECT_EQ(f.cdPanel.currentTrack, track);
    EXPECT_EQ(f.cdPanel.currentSecond, seconds);
    // The panel holds -1 for playing and 0 for both paused and stopped, so the flag alone does not
    // tell those two apart.
    EXPECT_EQ(f.cdPanel.isPlaying, state == Play::Playing ? -1 : 0);
    // Drops the setup commands from what the tests compare; without the mark, the seek and play
    // above would be listed before the click's own command.
    trace.mark();
    return f;
  }
};

// One row: the position and state to set up, the button to click, the single command expected
// ahead of the refresh, and the track the panel shows afterwards.
struct TrackStepCase {
  const char* name;
  int tracks, track, seconds;
  Play state;
  bool next;  // false: Previous
  const char* command;
  int landsOn;
};

TEST_F(CdTransport, NextAndPreviousChooseTheirTarget) {
  // While playing, a step sends "play cd from", otherwise "seek cd to". Previous goes back a track
  // only at second 0 and wraps from track 1 to 12; at 0:01 of track 5 it returns to the start of
  // 5. Next on the last track seeks to 1 even while playing.
  const TrackStepCase cases[] = {
      {"next playing", 10, 3, 0, Play::Playing, true, "play cd from 4", 4},
      {"next paused", 10, 3, 0, Play::Paused, true, "seek cd to 4", 4},
      {"next stopped", 10, 3, 0, Play::Stopped, true, "seek cd to 4", 4},
      {"next on last track, playing", 10, 10, 0, Play::Playing, true, "seek cd to 1", 1},
      {"previous at 0:00 of track 1", 12, 1, 0, Play::Stopped, false, "seek cd to 12", 12},
      {"previous at 0:00 of track 5", 12, 5, 0, Play::Stopped, false, "seek cd to 4", 4},
      {"previous at 0:01 of track 5", 12, 5, 1, Play::Paused, false, "seek cd to 5", 5},
      {"previous at 0:03 of track 5, playing", 12, 5, 3, Play::Playing, false, "play cd from 5", 5},
  };
  for (const TrackStepCase& c : cases) {
    SCOPED_TRACE(c.name);
    app::MainWindow& f = On(c.tracks, c.track, c.seconds, c.state);
    // Read before the click, since the last-track row expects this very text to survive it.
    const std::string before = f.cdPanel.mciCommand;
    QTest::mouseClick(c.next ? f.nextButton : f.previousButton, Qt::LeftButton);
    EXPECT_EQ(trace.mciCommands(), Then({c.command}, kRefresh));
    EXPECT_EQ(f.cdPanel.currentTrack, c.landsOn);
    // The fixed command of Next on the last track is not composed.
    EXPECT_EQ(f.cdPanel.mciCommand, std::string(c.command) == "seek cd to 1" && c.next ? before : c.command);
    // Every row gets a fresh window and drive. The order matters: gtest runs TearDown once more
    // after the body, and the last SetUp gives it something to take down.
    TearDown();
    SetUp();
  }
}

// Starts 2 seconds into track 10 of 10 while playing; the wrap to track 1 is a seek, so the play
// flag drops to 0 and the display reads 0:00.
TEST_F(CdTransport, NextOnLastTrackLeavesTheDiscStopped) {
  app::MainWindow& f = On(10, 10, 2, Play::Playing);
  f.nextButton->click();
  EXPECT_EQ(f.cdPanel.isPlaying, 0);
  EXPECT_EQ(f.cdPanel.positionDisplay->text(), QStringLiteral("[01] 00:00"));
}

// Stop sends two commands, the stop and then a seek to the current track, so 20 seconds into track
// 7 becomes 0:00 of track 7. Play can then send a bare "play cd" and start from where that seek
// left the drive.
TEST_F(CdTransport, StopGoesBackToTheStartOfTheTrackAndPlayResumesWithoutPosition) {
  app::MainWindow& f = On(12, 7, 20, Play::Playing);
  f.stopButton->click();
  EXPECT_EQ(trace.mciCommands(), Then({"stop cd wait", "seek cd to 7"}, kRefresh));
  EXPECT_EQ(f.cdPanel.mciCommand, "seek cd to 7");
  EXPECT_EQ(f.cdPanel.isPlaying, 0);
  EXPECT_EQ(f.cdPanel.statusBox->text(), QStringLiteral("Stopped"));
  EXPECT_EQ(f.cdPanel.currentSecond, 0);

  trace.mark();
  f.playButton->click();
  // Play leaves the refresh to the next tick.
  EXPECT_EQ(trace.mciCommands(), std::vector<std::string>{"play cd"});
  EXPECT_EQ(f.cdPanel.isPlaying, -1);
  EXPECT_EQ(f.cdPanel.statusBox->text(), QStringLiteral("Playing"));
  EXPECT_EQ(f.cdPanel.positionDisplay->text(), QStringLiteral("[07] 00:00"));
  // The drive moves on by 4 seconds, but the display shows 00:04 only after the tick that reads
  // the position.
  Advance(4000);
  f.onRefreshTick();
  EXPECT_EQ(f.cdPanel.positionDisplay->text(), QStringLiteral("[07] 00:04"));
}

// A paused disc has the play flag at 0, so a track button takes the seek branch and the disc does
// not start up again.
TEST_F(CdTransport, PauseMakesTrackButtonsSeek) {
  app::MainWindow& f = On(12, 2, 5, Play::Playing);
  f.pauseButton->click();
  EXPECT_EQ(trace.mciCommands(), Then({"pause cd"}, kRefresh));
  EXPECT_EQ(f.cdPanel.isPlaying, 0);
  EXPECT_EQ(f.cdPanel.statusBox->text(), QStringLiteral("Cd Paused"));
  trace.mark();
  QTest::mouseClick(f.cdPanel.trackButtons->element(6), Qt::LeftButton);
  EXPECT_EQ(trace.mciCommands(), Then({"seek cd to 6"}, kRefresh));
  // Next, Previous and the track buttons leave the status line alone.
  EXPECT_EQ(f.cdPanel.statusBox->text(), QStringLiteral("Cd Paused"));
}

TEST_F(CdTransport, TrackButtonsPlayOrSeekTheirTrack) {
  const struct {
    Play state;
    // From 1 on, the index is the track number. Index 0 stands apart: its button goes to track 1,
    // as the first two rows and the currentTrack check show.
    std::int16_t index;
    const char* command;
  } cases[] = {
      {Play::Stopped, 0, "seek cd to 1"},
      {Play::Playing, 0, "play cd from 1"},
      {Play::Playing, 5, "play cd from 5"},
      {Play::Paused, 12, "seek cd to 12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    app::MainWindow& f = On(12, 3, 0, c.state);
    QTest::mouseClick(f.cdPanel.trackButtons->element(c.index), Qt::LeftButton);
    EXPECT_EQ(trace.mciCommands(), Then({c.command}, kRefresh));
    EXPECT_EQ(f.cdPanel.currentTrack, c.index == 0 ? 1 : c.index);
    TearDown();
    SetUp();
  }
}

// The click's own refresh finds the drive empty and removes the button whose click is still being
// delivered, so the button must outlive its handler.
TEST_F(CdTransport, TrackButtonRemovedByTheRefreshItsClickRan) {
  // The seek is answered without being carried out, so the disc can go meanwhile.
  app::MainWindow& f = Start(Disc(6) + ";reply=seek cd to>");
  f.onRefreshTick();
  // Sent directly, so the window has not noticed yet and still offers its six track buttons.
  ASSERT_EQ(Mci("set cd door open"), 0u);
  QPushButton* five = f.cdPanel.trackButtons->element(5);
  ASSERT_NE(five, nullptr);
  trace.mark();
  QTest::mouseClick(five, Qt::LeftButton);
  EXPECT_EQ(trace.mciCommands(), (std::vector<std::string>{"seek cd to 5", "status cd media present"}));
  EXPECT_EQ(f.cdPanel.statusBox->text(), QStringLiteral("No CD"));
  // The array gives up the element at once, while the widget itself may still be waiting for
  // deletion.
  EXPECT_EQ(f.cdPanel.trackButtons->element(5), nullptr);
  // Runs pending deferred deletions now, so that a bad one shows up inside this test.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(f.cdPanel.trackButtons->indexes(), std::vector<std::int16_t>{0});
}

TEST_F(CdTransport, EjectAndCloseTakeTurns) {
  app::MainWindow& f = On(12, 1, 0, Play::Stopped);
  QTest::mouseClick(f.ejectButton, Qt::LeftButton);
  EXPECT_EQ(trace.mciCommands(), (std::vector<std::string>{"set cd door open", "status cd media present"}));
  EXPECT_TRUE(f.ejectButton->isHidden());
  EXPECT_FALSE(f.closeTrayButton->isHidden());
  EXPECT_EQ(f.cdPanel.statusBox->text(), QStringLiteral("No CD"));  // the refresh found the drive empty

  trace.mark();
  QTest::mouseClick(f.closeTrayButton, Qt::LeftButton);
  const auto commands = trace.mciCommands();
  // Guards the three indexed reads below. Further commands may follow, and they are not compared.
  ASSERT_GE(commands.size(), 3u);
  EXPECT_EQ(commands[0], "set cd door closed");
  EXPECT_EQ(commands[1], "status cd media present");
  EXPECT_EQ(commands[2], "status cd number of tracks wait");
  EXPECT_FALSE(f.ejectButton->isHidden());
  EXPECT_TRUE(f.closeTrayButton->isHidden());
  EXPECT_EQ(f.cdPanel.statusBox->text(), QStringLiteral("Cd Ready"));
}

// No disc was set up here, so the status line stays at "Insert CD", where ejecting a disc already
// read gives "No CD".
TEST_F(CdTransport, EjectWithoutASetUpDiscKeepsInsertCd) {
  app::MainWindow& f = Start("sim:");
  f.ejectButton->click();
  EXPECT_EQ(f.cdPanel.statusBox->text(), QStringLiteral("Insert CD"));
}

TEST_F(CdTransport, RefusedCheckedSendClosesEverythingAndEndsTheHandler) {
  app::MainWindow& f = Start(Disc(4) + ";refuse=set cd door open");
  f.onRefreshTick();
  trace.mark();
  QTest::mouseClick(f.ejectButton, Qt::LeftButton);
  const auto lines = trace.mciLines();
  // An assertion rather than an expectation, because lines[0] is read next. The refused command is
  // followed by three "close all" and no refresh queries.
  ASSERT_EQ(testkit::Commands(lines),
            (std::vector<std::string>{"set cd door open", "close all", "close all", "close all"}));
  EXPECT_NE(lines[0].code, 0);
  EXPECT_TRUE(f.ended());
  EXPECT_FALSE(f.isVisible());
  // None of Eject's later steps ran.
  EXPECT_EQ(f.cdPanel.statusBox->text(), QStringLiteral("Cd Ready"));
  EXPECT_FALSE(f.ejectButton->isHidden());
  EXPECT_TRUE(f.closeTrayButton->isHidden());
}

// The refused door command ends the handler on the spot, so the text put up just before it is
// still there to be read.
TEST_F(CdTransport, CloseShowsPleaseWaitBeforeTheDoorCommand) {
  app::MainWindow& f = Start("sim:door=open;refuse=set cd door closed");
  f.ejectButton->click();  // shows Close
  trace.mark();
  f.closeTrayButton->click();
  EXPECT_EQ(trace.mciCommands(),
            (std::vector<std::string>{"set cd door closed", "close all", "close all", "close all"}));
  EXPECT_EQ(f.cdPanel.statusBox->text(), QStringLiteral("Please wait"));
  EXPECT_FALSE(f.closeTrayButton->isHidden());
}

// Here "close all" is refused as well, and the count must stay at three as in the plain refusal.
// No refresh tick ran first, so the status line still holds "CD Player".
TEST_F(CdTransport, RefusedCloseAllInsideTheFailurePathDoesNotRepeat) {
  app::MainWindow& f = Start(Disc(4) + ";refuse=set cd door open|close all");
  trace.mark();
  f.ejectButton->click();
  const auto lines = trace.mciLines();
  ASSERT_EQ(testkit::Commands(lines),
            (std::vector<std::string>{"set cd door open", "close all", "close all", "close all"}));
  for (const auto& line : lines) EXPECT_NE(line.code, 0) << line.command;
  EXPECT_TRUE(f.ended());
  EXPECT_EQ(f.cdPanel.statusBox->text(), QStringLiteral("CD Player"));
}

}  // namespace
