// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cstring>

#include "platform/mci/mci.h"
#include "platform/ui/control_array.h"
#include "platform/ui/slider.h"
#include "support/cd_window.h"

namespace {

using testkit::CdWindowTest;

using CdBadReplies = CdWindowTest;

// Runs the CD window on a simulated drive whose answers are spoiled on purpose. Text appended to
// the disc description replaces the reply to one command ("reply=command>text") or makes the
// command fail ("refuse=command"). Most tests then make a refresh pass and look at what the panel
// stored and shows. The last one calls the MCI function directly with tiny buffers.
const std::string kDisc = "sim:disc=04:13:22,03:20:45,05:01:00";
const std::string kLong(100, '7');

// The tray is open here, so it is the replaced reply alone that makes the panel take a disc as
// present.
TEST_F(CdBadReplies, MediaReplyNeitherTrueNorFalseCountsAsADisc) {
  for (const char* reply : {"", "maybe", "TRUE", "yes"}) {
    SCOPED_TRACE(reply);
    app::MainWindow& f = Start(kDisc + ";door=open;reply=status cd media present>" + reply);
    f.onRefreshTick();
    EXPECT_EQ(f.cdPanel.discReady, -1);
    EXPECT_EQ(f.cdPanel.statusBox->text(), QStringLiteral("Cd Ready"));
    // The framework runs these two once per test, so the loop calls them itself to give each reply
    // a new window. Ending on SetUp leaves a fixture for the framework's own TearDown.
    TearDown();
    SetUp();
  }
}

// A good reading comes first: 65000 ms into track 2 shows as 01:05. In the cases after it, a part
// that cannot be read is expected as 0 in the new window, while the readable parts still arrive:
// "02:x3:04:00" gives track 2, minute 0, second 4.
TEST_F(CdBadReplies, UnreadableReadingsKeepTheirFields) {
  app::MainWindow& f = Start(kDisc);
  f.onRefreshTick();
  ASSERT_EQ(Mci("seek cd to 2"), 0u);
  ASSERT_EQ(Mci("play cd"), 0u);
  Advance(65000);
  f.onRefreshTick();
  ASSERT_EQ(f.cdPanel.positionDisplay->text(), QStringLiteral("[02] 01:05"));
  f.close();
  TearDown();
  SetUp();

  // Each of the three readings fails on its own.
  const struct {
    const char* reply;
    std::int16_t track, minute, second;
  } cases[] = {
      {"xx:03:04:00", 0, 3, 4},
      {"02:x3:04:00", 2, 0, 4},
      {"02:03", 2, 3, 0},
      {"", 0, 0, 0},
      {"garbage that goes on and on and on", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    app::MainWindow& g = Start(kDisc + ";reply=status cd position>" + c.reply);
    g.onRefreshTick();
    EXPECT_EQ(g.cdPanel.currentTrack, c.track);
    EXPECT_EQ(g.cdPanel.currentMinute, c.minute);
    EXPECT_EQ(g.cdPanel.currentSecond, c.second);
    // A track outside the table: no length and a slider maximum of 0.
    if (c.track == 0) {
      EXPECT_EQ(g.cdPanel.trackLengthLabel->text(), QStringLiteral("Track length: "));
      EXPECT_EQ(g.cdPanel.seekSlider->maximum(), 0);
    }
    TearDown();
    SetUp();
  }
}

TEST_F(CdBadReplies, UnansweredQueryReadsThePreviousReply) {
  // The mode query answers nothing, so statusText still holds the position.
  app::MainWindow& f = Start(kDisc + ";refuse=status cd mode");
  f.onRefreshTick();
  // A position is not "playing", so the stale text leaves the panel stopped.
  EXPECT_EQ(std::string(f.cdPanel.statusText), "01:00:00:00");
  EXPECT_EQ(f.cdPanel.isPlaying, 0);
  EXPECT_FALSE(f.ended());
}

TEST_F(CdBadReplies, TrackCountsThatCannotMakeATable) {
  const struct {
    const char* reply;
    std::int16_t count;
    // The expected left edge fits (9960 - 330 * count) / 2, so a count of -1 moves the button
    // right, to 5145. The test multiplies pixels by 15 to get twips.
    int leftTwips;
  } cases[] = {
      {"00", 0, 4980},
      {"-1", -1, (9960 + 330) / 2},
      {"zz", 0, 4980},
      {"", 0, 4980},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    app::MainWindow& f = Start(kDisc + ";reply=status cd number of tracks wait>" + c.reply);
    f.onRefreshTick();
    EXPECT_EQ(f.cdPanel.trackCount, c.count);
    EXPECT_EQ(f.cdPanel.discReady, -1);
    EXPECT_TRUE(f.cdPanel.trackLengths.empty());
    // Without a table only the button with index 0 remains.
    EXPECT_EQ(f.cdPanel.trackButtons->indexes(), std::vector<std::int16_t>{0});
    EXPECT_EQ(f.cdPanel.trackButtons->element(0)->x() * 15, c.leftTwips);
    EXPECT_EQ(f.cdPanel.trackLengthLabel->text(), QStringLiteral("Track length: "));
    TearDown();
    SetUp();
  }
}

TEST_F(CdBadReplies, OverLongRepliesStopAtTheBufferEnd) {
  app::MainWindow& f = Start(kDisc + ";reply=status cd length wait>" + kLong + "|status cd length track 2>" +
                             kLong + "|status cd mode>playing" + kLong);
  f.onRefreshTick();
  const std::string cut(29, '7');  // 30 characters with the NUL
  EXPECT_EQ(f.cdPanel.totalTimeLabel->text(), QString::fromStdString("Total time: " + cut));
  ASSERT_EQ(f.cdPanel.trackLengths.size(), 3u);
  EXPECT_EQ(f.cdPanel.trackLengths[1], cut);
  EXPECT_EQ(f.cdPanel.statusText[29], '\0');
  // The stored mode is "playing" followed by 22 sevens, so playing must be recognised without the
  // whole text being equal.
  EXPECT_EQ(f.cdPanel.isPlaying, -1);
}

TEST_F(CdBadReplies, OverLongPositionReplyForForward) {
  app::MainWindow& f = Start(kDisc + ";reply=status cd position wait>" + kLong);
  f.onRefreshTick();
  // Marked here so that the commands are counted from the click and not from the refresh pass.
  trace.mark();
  f.forwardButton->click();
  const auto commands = trace.mciCommands();
  ASSERT_GE(commands.size(), 3u);
  EXPECT_EQ(commands[2], "set cd time format tmsf");  // 39 digits are no 32-bit number
  EXPECT_FALSE(f.ended());
}

TEST_F(CdBadReplies, ReplyCapacityOfZeroOrOne) {
  app::MainWindow& f = Start(kDisc);
  (void)f;
  char buffer[4];
  // Filled with X so that a write beyond the stated capacity shows. Capacity 0 must leave the
  // buffer alone, and capacity 1 has room for the NUL only; both calls still succeed.
  std::memset(buffer, 'X', sizeof buffer);
  EXPECT_EQ(mciSendStringA("status cd mode", buffer, 0, nullptr), 0u);
  EXPECT_EQ(std::string(buffer, 4), "XXXX");
  EXPECT_EQ(mciSendStringA("status cd mode", buffer, 1, nullptr), 0u);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(std::string(buffer + 1, 3), "XXX");
  // A null buffer is accepted even with a capacity of 30: the command succeeds and its reply is
  // dropped.
  EXPECT_EQ(mciSendStringA("status cd mode", nullptr, 30, nullptr), 0u);
}

}  // namespace
