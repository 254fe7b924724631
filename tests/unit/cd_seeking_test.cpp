// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTest>

#include "platform/ui/slider.h"
#include "support/cd_window.h"

namespace {

using testkit::CdWindowTest;

using testkit::Then;
// A seeking handler finishes with a refresh of its own, so most tests append this pass to the
// handler's commands with Then.
const std::vector<std::string>& kRefresh = testkit::kRefreshPass;

// At brings the drive to a chosen spot and marks the trace last, so a test sees only the commands
// caused by its own action. Tests that call it in a loop must run TearDown and SetUp between
// rounds.
class CdSeeking : public CdWindowTest {
 protected:
  /// A disc standing `milliseconds` from its start, playing or not, read by one refresh.
  app::MainWindow& At(const std::string& disc, int milliseconds, bool playing) {
    app::MainWindow& f = Start(disc);
    // The first refresh does the set-up, whose track lengths the slider handler needs later.
    f.onRefreshTick();
    // The seek below is given in milliseconds from the start of the disc, so the format has to
    // change first.
    EXPECT_EQ(Mci("set cd time format milliseconds"), 0u);
    EXPECT_EQ(Mci("seek cd to " + std::to_string(milliseconds)), 0u);
    // Must be back before the second refresh, which reads the reply as track, minute, second and
    // frame.
    EXPECT_EQ(Mci("set cd time format tmsf"), 0u);
    if (playing) {
      EXPECT_EQ(Mci("play cd"), 0u);
    }
    // Brings track, slider and isPlaying in line with the new spot. The handlers choose between
    // play and seek by that flag.
    f.onRefreshTick();
    EXPECT_EQ(f.cdPanel.isPlaying, playing ? -1 : 0);
    trace.mark();
    return f;
  }
};

// The tracks last 200600, 240000 and 300000 ms, which keeps the sums in the tests easy to follow.
constexpr const char* kDisc = "sim:disc=03:20:45,04:00:00,05:00:00";

// The skip is 5000 ms from the position the drive reports, so 60000 becomes 65000 or 55000. A
// playing disc gets "play cd from" so that it goes on playing, a stopped one gets "seek cd to".
// Going back from 3000 would give -2000, which is raised to 0.
TEST_F(CdSeeking, ForwardAndRewindSkipFiveSeconds) {
  const struct {
    bool forward;
    int at;
    bool playing;
    const char* command;
  } cases[] = {
      {true, 60000, true, "play cd from 65000"},
      {true, 60000, false, "seek cd to 65000"},
      {false, 60000, true, "play cd from 55000"},
      {false, 60000, false, "seek cd to 55000"},
      // Within five seconds of the disc's start, to the start itself.
      {false, 3000, false, "seek cd to 0"},
      {false, 3000, true, "play cd from 0"},
      {false, 5000, false, "seek cd to 0"},
      {false, 0, false, "seek cd to 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    app::MainWindow& f = At(kDisc, c.at, c.playing);
    QTest::mouseClick(c.forward ? f.forwardButton : f.rewindButton, Qt::LeftButton);
    const auto lines = trace.mciLines();
    // The position must be asked after the switch to milliseconds, and the format restored before
    // the refresh reads its own position.
    EXPECT_EQ(testkit::Commands(lines), Then({"set cd time format milliseconds", "status cd position wait",
                                              c.command, "set cd time format tmsf"},
                                             kRefresh));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1].reply, std::to_string(c.at));
    EXPECT_EQ(f.cdPanel.mciCommand, c.command);
    EXPECT_FALSE(f.ended());
    TearDown();
    SetUp();
  }
}

// Checks the outcome instead of the commands. The disc is not playing, so the display shows the
// exact target, and it is up to date only because the handler refreshes.
TEST_F(CdSeeking, ForwardAndRewindLandWhereTheySaid) {
  const struct {
    bool forward;
    int at;
    const char* shown;
  } cases[] = {{true, 60000, "[01] 01:05"}, {false, 60000, "[01] 00:55"}, {false, 3000, "[01] 00:00"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    app::MainWindow& f = At(kDisc, c.at, false);
    (c.forward ? f.forwardButton : f.rewindButton)->click();
    EXPECT_EQ(f.cdPanel.positionDisplay->text(), QString::fromLatin1(c.shown));
    TearDown();
    SetUp();
  }
}

// None of these replies is a whole number that fits in 32 bits, so there is nothing to add to or
// subtract from. The format must be restored all the same, or later refreshes would get
// milliseconds.
TEST_F(CdSeeking, UnreadablePositionSendsNoPositioningButRestoresTmsf) {
  for (const char* reply : {"", "abc", "12:34", "99999999999"}) {
    SCOPED_TRACE(reply);
    // The setting ends in "wait", which the refresh's shorter "status cd position" lacks, so only
    // the handler's query gets the bad reply.
    app::MainWindow& f = At(std::string(kDisc) + ";reply=status cd position wait>" + reply, 60000, false);
    f.rewindButton->click();
    EXPECT_EQ(
        trace.mciCommands(),
        Then({"set cd time format milliseconds", "status cd position wait", "set cd time format tmsf"}, kRefresh));
    EXPECT_FALSE(f.ended());
    TearDown();
    SetUp();
  }
}

// The slider counts seconds within the track, while the drive wants milliseconds from the start of
// the disc. From 30 the keys lead to 40, 100 and 0, which gives 480600, 540600 and 440600.
TEST_F(CdSeeking, SeekSliderMovesWithinTheCurrentTrack) {
  // Track 1 is 200.6 s long (45 frames), track 2 240 s; stand 30 s into track 3.
  app::MainWindow& f = At(kDisc, 200600 + 240000 + 30000, false);
  ASSERT_EQ(f.cdPanel.currentTrack, 3);
  ASSERT_EQ(f.cdPanel.seekSlider->maximum(), 300);
  ASSERT_EQ(f.cdPanel.seekSlider->value(), 30);
  const struct {
    Qt::Key key;
    int step;  // seconds; 0: to the start
  } moves[] = {{Qt::Key_Right, 10}, {Qt::Key_PageUp, 60}, {Qt::Key_Home, 0}};
  for (const auto& m : moves) {
    // The tracks before: 200600 + 240000 milliseconds.
    const int target = m.step == 0 ? 0 : f.cdPanel.seekSlider->value() + m.step;
    const std::string command = "seek cd to " + std::to_string(440600 + target * 1000);
    SCOPED_TRACE(command);
    trace.mark();
    QTest::keyClick(f.cdPanel.seekSlider, m.key);
    EXPECT_EQ(trace.mciCommands(),
              Then({"set cd time format milliseconds", command, "set cd time format tmsf"}, kRefresh));
    EXPECT_EQ(f.cdPanel.mciCommand, command);
  }
}

// The exact start is 453893.3 ms, so the rounded target lies a fraction before it. The display
// check makes sure this still counts as track 3 and not as the end of track 2.
TEST_F(CdSeeking, HomeOnTheSeekSliderGoesToTheStartOfTheCurrentTrack) {
  // Track 3 starts after 04:13:22 and 03:20:45: 34042 frames, 453893 ms.
  app::MainWindow& f = At("sim:disc=04:13:22,03:20:45,05:01:00", 453893 + 40000, false);
  ASSERT_EQ(f.cdPanel.positionDisplay->text(), QStringLiteral("[03] 00:40"));
  QTest::keyClick(f.cdPanel.seekSlider, Qt::Key_Home);
  EXPECT_EQ(trace.mciCommands(),
            Then({"set cd time format milliseconds", "seek cd to 453893", "set cd time format tmsf"}, kRefresh));
  EXPECT_EQ(f.cdPanel.positionDisplay->text(), QStringLiteral("[03] 00:00"));
}

TEST_F(CdSeeking, AJumpToClickOnTheSeekSliderSeeksWhereItLands) {
  app::MainWindow& f = At(kDisc, 30000, false);
  // The style returns a mask of the mouse buttons that make a slider jump to the click, and which
  // ones they are depends on the style.
  const int jumpButtons = QApplication::style()->styleHint(QStyle::SH_Slider_AbsoluteSetButtons);
  ASSERT_NE(jumpButtons, 0);
  platform::ui::Slider* seek = f.cdPanel.seekSlider;
  // Combining the mask with its negative keeps the lowest set bit, so one button is pressed even
  // if several would do: 6 gives 2.
  QTest::mouseClick(seek, Qt::MouseButton(jumpButtons & -jumpButtons), {},
                    QPoint(seek->width() * 3 / 4, seek->height() / 2));
  const std::vector<std::string> commands = trace.mciCommands();
  ASSERT_GE(commands.size(), 3u);
  EXPECT_EQ(commands[0], "set cd time format milliseconds");
  // Track 1 is 200 s long: three quarters of the way is about 150 s in.
  const int target = std::stoi(commands[1].substr(std::string("seek cd to ").size()));
  // The range of 20 s either way leaves room for the handle's width and the slider's margins,
  // which shift the exact landing place.
  EXPECT_GT(target, 130000) << commands[1];
  EXPECT_LT(target, 170000) << commands[1];
  EXPECT_EQ(commands[2], "set cd time format tmsf");
  EXPECT_EQ(f.cdPanel.positionDisplay->text().left(5), QStringLiteral("[01] "));
  EXPECT_NE(f.cdPanel.positionDisplay->text(), QStringLiteral("[01] 00:30"));
}

TEST_F(CdSeeking, RefusedTimeFormatEndsTheOperationAtOnce) {
  // Starts without At, because At itself switches to milliseconds and would meet the refusal
  // first.
  app::MainWindow& f = Start(std::string(kDisc) + ";refuse=set cd time format milliseconds");
  f.onRefreshTick();
  trace.mark();
  f.rewindButton->click();
  // The refused command, the failure path's two "close all", the closing window's one;
  // no position query, no positioning, no refresh.
  EXPECT_EQ(trace.mciCommands(),
            (std::vector<std::string>{"set cd time format milliseconds", "close all", "close all", "close all"}));
  EXPECT_TRUE(f.ended());
}

// Nothing lies before track 1, so the slider's 60 s become 60000 unchanged, and the playing disc
// gets "play cd from".
TEST_F(CdSeeking, SeekSliderOnTrackOneWhilePlaying) {
  app::MainWindow& f = At(kDisc, 0, true);
  QTest::keyClick(f.cdPanel.seekSlider, Qt::Key_PageUp);
  EXPECT_EQ(trace.mciCommands(),
            Then({"set cd time format milliseconds", "play cd from 60000", "set cd time format tmsf"}, kRefresh));
}

// The refresh moves the slider from 90 to 93 in code. If that counted as a move by the user, each
// pass would send a seek and break up the playback.
TEST_F(CdSeeking, RefreshMovingTheSliderSeeksNothing) {
  app::MainWindow& f = At(kDisc, 90000, true);
  Advance(3000);
  f.onRefreshTick();
  EXPECT_EQ(trace.mciCommands(), kRefresh);
  EXPECT_EQ(f.cdPanel.seekSlider->value(), 93);
}

// Lengths are in disc order with track 1 first, the current track counts from 1, and the result is
// in milliseconds.
struct BeforeCase {
  std::vector<std::string> lengths;
  std::int16_t currentTrack;
  std::int32_t expected;
};

// Only tracks before the current one count, so track 1, 0 or a negative number gives 0. Frames are
// added up before the one rounding at the end. Fields sit in fixed columns: in "4:1" the 1 is in
// column 3, outside the seconds at 4 and 5, so the entry counts as 4 minutes, 240000 ms.
TEST(TimeBeforeTrack, SumsEarlierTracksInMilliseconds) {
  const BeforeCase cases[] = {
      {{"03:20:45", "04:00:00"}, 3, 440600},  // 45 frames of 1/75 s are 600 ms
      {{"03:20:45", "04:00:00"}, 2, 200600},
      {{"04:13:22", "03:20:45"}, 3, 453893},  // 34042 frames: 453893.3 ms
      {{"03:20:45", "04:00:00"}, 1, 0},
      {{"03:20:45", "04:00:00"}, 0, 0},
      {{"03:20:45", "04:00:00"}, -4, 0},
      {{"03:20:45", "04:00:00"}, 9, 440600},  // tracks beyond the table count as nothing
      {{}, 3, 0},
      {{"00:00:01"}, 2, 13},              // 13.3 ms
      {{"00:00:02"}, 2, 27},              // 26.7 ms
      {{"00:00:01", "00:00:01"}, 3, 27},  // frames summed first: 26.7, not 13 + 13
      {{"00:00:74", "00:00:01"}, 3, 1000},
      {{"4:1", "xx:yy:zz"}, 3, 240000},  // missing or unreadable fields count 0
      {{"", "01:00:00"}, 3, 60000},
  };
  // No drive is started. The sum depends only on the two fields set in the loop, so one window
  // serves all the cases.
  app::MainWindow form;
  for (const BeforeCase& c : cases) {
    SCOPED_TRACE(c.currentTrack);
    form.cdPanel.trackLengths = c.lengths;
    form.cdPanel.currentTrack = c.currentTrack;
    EXPECT_EQ(form.cdPanel.TimeBeforeTrack(), c.expected);
  }
}

}  // namespace
