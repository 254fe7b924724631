// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "platform/ui/control_array.h"
#include "platform/ui/slider.h"
#include "support/cd_window.h"

namespace {

using testkit::CdWindowTest;

// The tests rely on single entries: the third, 04:13:22, and the last, 05:55:55. The count of
// twelve fixes the button positions they expect.
constexpr const char* kTwelveTracks =
    "sim:disc=05:01:10,03:20:45,04:13:22,02:59:74,04:00:00,03:33:33,06:10:05,01:45:00,03:03:03,04:44:44,"
    "02:22:22,05:55:55";

const std::vector<std::string>& kPassWithDisc = testkit::kRefreshPass;

// Positions are checked in twips, 15 to a pixel at 96 dots per inch. The value is relative to the
// parent widget, so track buttons are measured from the left edge of their frame.
int TwipsLeft(QWidget* w) { return w->x() * 15; }

// Leaves out the two door buttons, whose state does not depend on a disc being set up.
bool TransportEnabled(const app::MainWindow& f) {
  return f.playButton->isEnabled() && f.pauseButton->isEnabled() && f.stopButton->isEnabled() &&
         f.rewindButton->isEnabled() && f.forwardButton->isEnabled() && f.previousButton->isEnabled() &&
         f.nextButton->isEnabled();
}

// Not the opposite of TransportEnabled: with only some buttons enabled both return false. A false
// result here says just that at least one of the seven is enabled.
bool TransportDisabled(const app::MainWindow& f) {
  return !f.playButton->isEnabled() && !f.pauseButton->isEnabled() && !f.stopButton->isEnabled() &&
         !f.rewindButton->isEnabled() && !f.forwardButton->isEnabled() && !f.previousButton->isEnabled() &&
         !f.nextButton->isEnabled();
}

using CdRefresh = CdWindowTest;

TEST_F(CdRefresh, EmptyDriveChangesNothingFromTickToTick) {
  app::MainWindow& f = Start("sim:");
  trace.mark();
  for (int tick = 0; tick < 3; ++tick) {
    f.onRefreshTick();
    EXPECT_EQ(f.cdPanel.statusBox->text(), QStringLiteral("CD Player"));
    EXPECT_TRUE(TransportDisabled(f));
    EXPECT_EQ(f.cdPanel.positionDisplay->text(), QString());
    EXPECT_EQ(f.cdPanel.trackCountLabel->text(), QString());
    EXPECT_FALSE(f.ejectButton->isHidden());
    EXPECT_FALSE(f.closeTrayButton->isHidden());
    EXPECT_EQ(f.cdPanel.discReady, 0);
    EXPECT_EQ(f.focusWidget(), f.cdPanel.seekSlider);
  }
  // The trace was marked once before the loop, so three ticks must add up to three media queries
  // and nothing more.
  EXPECT_EQ(trace.mciCommands(), std::vector<std::string>(3, "status cd media present"));
}

// The first pass that finds a disc asks for the count, the total length and each track's length,
// then reads position and mode as a plain pass does. The replies fill the labels, and one button
// per track is laid out around the middle of the frame.
TEST_F(CdRefresh, TwelveTrackDiscIsSetUpWithCentredTrackButtons) {
  app::MainWindow& f = Start(kTwelveTracks);
  trace.mark();
  f.onRefreshTick();

  std::vector<std::string> expected = {"status cd media present", "status cd number of tracks wait",
                                       "status cd length wait"};
  for (int i = 1; i <= 12; ++i) expected.push_back("status cd length track " + std::to_string(i));
  expected.push_back("status cd position");
  expected.push_back("status cd mode");
  const auto lines = trace.mciLines();
  EXPECT_EQ(testkit::Commands(lines), expected);

  EXPECT_EQ(f.cdPanel.trackCount, 12);
  EXPECT_EQ(f.cdPanel.discReady, -1);
  EXPECT_EQ(f.cdPanel.statusBox->text(), QStringLiteral("Cd Ready"));
  EXPECT_EQ(f.cdPanel.trackCountLabel->text(), QStringLiteral("Tracks: 12"));
  // The total time below is taken from the third reply, so there must be one.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(f.cdPanel.totalTimeLabel->text(), QString::fromStdString("Total time: " + lines[2].reply));
  // The position and mode queries were sent later, yet the field still holds the last length
  // query, so those two do not go through it.
  EXPECT_EQ(f.cdPanel.mciCommand, "status cd length track 12");
  ASSERT_EQ(f.cdPanel.trackLengths.size(), 12u);
  // The table counts from 0 and tracks from 1: index 2 is track 3.
  EXPECT_EQ(f.cdPanel.trackLengths[2], "04:13:22");
  EXPECT_EQ(f.cdPanel.trackLengths[11], "05:55:55");
  EXPECT_TRUE(TransportEnabled(f));
  EXPECT_FALSE(f.ejectButton->isHidden());
  EXPECT_TRUE(f.closeTrayButton->isHidden());
  EXPECT_DOUBLE_EQ(f.cdPanel.positionDisplay->font().pointSizeF(), 16);
  EXPECT_EQ(f.focusWidget(), f.cdPanel.seekSlider);

  // Element 0 is the button for track 1, and the added ones carry their track number as index.
  // That gives 0, 2, 3 up to 12: twelve buttons with a gap at 1.
  std::vector<std::int16_t> indexes = {0};
  for (std::int16_t i = 2; i <= 12; ++i) indexes.push_back(i);
  EXPECT_EQ(f.cdPanel.trackButtons->indexes(), indexes);  // never an element 1
  QPushButton* first = f.cdPanel.trackButtons->element(0);
  // Each button takes 330 twips of a row 9960 wide: (9960 - 12 * 330) / 2 = 3000. The twelfth
  // starts 11 * 330 further right, at 6630.
  EXPECT_EQ(TwipsLeft(first), 3000);
  EXPECT_EQ(TwipsLeft(f.cdPanel.trackButtons->element(12)), 6630);
  // The added buttons must match element 0 in height on the frame, size and font, and differ in
  // caption and left edge.
  for (std::int16_t i = 2; i <= 12; ++i) {
    QPushButton* b = f.cdPanel.trackButtons->element(i);
    SCOPED_TRACE(i);
    EXPECT_EQ(b->text(), QString::number(i));
    EXPECT_FALSE(b->isHidden());
    EXPECT_EQ(b->parentWidget(), static_cast<QWidget*>(f.cdPanel.trackButtonFrame));
    EXPECT_EQ(TwipsLeft(b), 3000 + (i - 1) * 330);
    EXPECT_EQ(b->y(), first->y());
    EXPECT_EQ(b->size(), first->size());
    EXPECT_EQ(b->font(), first->font());
  }
  EXPECT_FALSE(first->isHidden());

  // Later passes read the position only; the set-up runs once per disc.
  trace.mark();
  f.onRefreshTick();
  // The set-up is skipped because discReady is already -1.
  EXPECT_EQ(trace.mciCommands(), kPassWithDisc);
}

TEST_F(CdRefresh, PositionReplyIsReadIntoTrackDisplayAndSlider) {
  app::MainWindow& f = Start(kTwelveTracks);
  f.onRefreshTick();
  ASSERT_EQ(Mci("seek cd to 3"), 0u);
  ASSERT_EQ(Mci("play cd"), 0u);
  // Play starts at the beginning of track 3, so 137.6 s is 2 minutes 17 seconds, and the remaining
  // 0.6 s is 45 frames of 1/75 s.
  Advance(137600);  // 2 min 17 s and 45 frames into track 3
  trace.mark();
  f.onRefreshTick();

  const auto lines = trace.mciLines();
  ASSERT_EQ(testkit::Commands(lines), kPassWithDisc);
  // The fields below are cut from this reply by position, so a different reply would make their
  // checks meaningless.
  ASSERT_EQ(lines[1].reply, "03:02:17:45");
  EXPECT_EQ(f.cdPanel.currentTrack, 3);
  EXPECT_EQ(f.cdPanel.currentMinute, 2);
  EXPECT_EQ(f.cdPanel.currentSecond, 17);
  EXPECT_EQ(f.cdPanel.positionDisplay->text(), QStringLiteral("[03] 02:17"));
  EXPECT_EQ(f.cdPanel.trackLengthLabel->text(), QStringLiteral("Track length: 04:13:22"));
  // The slider counts whole seconds and drops the frames: 4 * 60 + 13 = 253 for the track's
  // length, and 2 * 60 + 17 = 137 for the position.
  EXPECT_EQ(f.cdPanel.seekSlider->maximum(), 253);
  EXPECT_EQ(f.cdPanel.seekSlider->value(), 137);
  EXPECT_EQ(f.cdPanel.isPlaying, -1);

  // The pause goes to the drive directly, without the window's button, so the flag can only change
  // through the mode read by the next refresh.
  ASSERT_EQ(Mci("pause cd"), 0u);
  f.onRefreshTick();
  EXPECT_EQ(f.cdPanel.isPlaying, 0);
}

// A count below ten comes back as a single character and must not be refused for lack of a second
// one. The row then starts at (9960 - 2970) / 2 = 3495 twips.
TEST_F(CdRefresh, TrackCountReplyOfOneDigit) {
  app::MainWindow& f =
      Start("sim:disc=01:00:00,01:00:00,01:00:00,01:00:00,01:00:00,01:00:00,01:00:00,01:00:00,01:00:00");
  trace.mark();
  f.onRefreshTick();
  const auto lines = trace.mciLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1].reply, "9");
  EXPECT_EQ(f.cdPanel.trackCount, 9);
  EXPECT_EQ(TwipsLeft(f.cdPanel.trackButtons->element(0)), (9960 - 9 * 330) / 2);
  EXPECT_NE(f.cdPanel.trackButtons->element(9), nullptr);
}

// Thirty buttons still fit, at 30 * 330 = 9900 of 9960 twips. With 31 the row is 10230 wide and
// half the excess, 135, falls outside on the left. The negative start is kept, not raised to 0.
TEST_F(CdRefresh, MoreThanThirtyTracksStartLeftOfTheFrame) {
  std::string disc = "sim:disc=00:30:00";
  for (int i = 1; i < 31; ++i) disc += ",00:30:00";
  app::MainWindow& f = Start(disc);
  f.onRefreshTick();
  EXPECT_EQ(f.cdPanel.trackCount, 31);
  EXPECT_EQ(TwipsLeft(f.cdPanel.trackButtons->element(0)), -135);
  EXPECT_EQ(TwipsLeft(f.cdPanel.trackButtons->element(31)), -135 + 30 * 330);
}

// The type query is the last of the pass: a data track stops the set-up before any length is read.
// As discReady stays 0, the next pass asks all three questions again.
TEST_F(CdRefresh, OneTrackDataDiscIsNotAudioOnEveryPass) {
  app::MainWindow& f = Start("sim:disc=04:00:00;data=1");
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    // Focus is moved away first, so that the check at the end of the loop shows the refresh did
    // not pull it to the slider.
    f.exitButton->setFocus();
    trace.mark();
    f.onRefreshTick();
    EXPECT_EQ(trace.mciCommands(),
              (std::vector<std::string>{"status cd media present", "status cd number of tracks wait",
                                        "status cd type track 1"}));
    EXPECT_EQ(f.cdPanel.statusBox->text(), QStringLiteral("Not audio"));
    EXPECT_EQ(f.cdPanel.discReady, 0);
    EXPECT_TRUE(TransportDisabled(f));
    EXPECT_EQ(f.cdPanel.trackButtons->indexes(), std::vector<std::int16_t>{0});
    // Element 0 always exists, so with no usable disc it is hidden instead of removed.
    EXPECT_TRUE(f.cdPanel.trackButtons->element(0)->isHidden());
    EXPECT_FALSE(f.ejectButton->isHidden());
    EXPECT_TRUE(f.closeTrayButton->isHidden());
    EXPECT_NE(f.focusWidget(), f.cdPanel.seekSlider);
  }
  // Never set up, so taking it out resets nothing.
  ASSERT_EQ(Mci("set cd door open"), 0u);
  // The reset is tied to a disc that was set up. With discReady at 0 the missing media is treated
  // like an empty drive, and the status text stays.
  f.onRefreshTick();
  EXPECT_EQ(f.cdPanel.statusBox->text(), QStringLiteral("Not audio"));
}

// The type query comes between the count and the total length. It is sent for a single track only;
// the twelve-track test shows the same sequence without it.
TEST_F(CdRefresh, OneTrackAudioDiscIsSetUpAndPlays) {
  app::MainWindow& f = Start("sim:disc=04:00:00");
  trace.mark();
  f.onRefreshTick();
  EXPECT_EQ(trace.mciCommands(),
            (std::vector<std::string>{"status cd media present", "status cd number of tracks wait",
                                      "status cd type track 1", "status cd length wait",
                                      "status cd length track 1", "status cd position", "status cd mode"}));
  EXPECT_EQ(f.cdPanel.statusBox->text(), QStringLiteral("Cd Ready"));
  EXPECT_EQ(f.cdPanel.trackCountLabel->text(), QStringLiteral("Tracks: 1"));
  EXPECT_EQ(f.cdPanel.trackLengthLabel->text(), QStringLiteral("Track length: 04:00:00"));
  EXPECT_EQ(f.cdPanel.discReady, -1);
  EXPECT_FALSE(TransportDisabled(f));
  f.playButton->click();
  Advance(3000);
  // Play does not read the new position by itself as time passes, so a refresh is needed after the
  // three seconds.
  f.onRefreshTick();
  EXPECT_EQ(f.cdPanel.positionDisplay->text(), QStringLiteral("[01] 00:03"));
  EXPECT_EQ(f.cdPanel.isPlaying, -1);
}

// The first setting refuses the type query, the second answers "Audio" with a capital. Both must
// fail the comparison, so it has to respect case.
TEST_F(CdRefresh, OneTrackDiscWhoseTypeCannotBeReadIsNotAudio) {
  // No answer leaves the count's reply in the buffer, which is not "audio".
  for (const char* setting :
       {"sim:disc=04:00:00;refuse=status cd type", "sim:disc=04:00:00;reply=status cd type>Audio"}) {
    SCOPED_TRACE(setting);
    app::MainWindow& f = Start(setting);
    f.onRefreshTick();
    EXPECT_EQ(f.cdPanel.statusBox->text(), QStringLiteral("Not audio"));
    EXPECT_EQ(f.cdPanel.discReady, 0);
    TearDown();
    SetUp();
  }
}

TEST_F(CdRefresh, DiscTakenOutResetsThePanel) {
  app::MainWindow& f = Start(kTwelveTracks);
  // Sent before any refresh, so the single refresh below does the set-up and also reads track 3 as
  // the position.
  ASSERT_EQ(Mci("seek cd to 3"), 0u);
  ASSERT_EQ(Mci("play cd"), 0u);
  Advance(137600);
  f.onRefreshTick();
  ASSERT_EQ(f.cdPanel.discReady, -1);
  // Kept for comparison, because the reset must leave this label as it is.
  const QString totalTime = f.cdPanel.totalTimeLabel->text();
  ASSERT_EQ(Mci("set cd door open"), 0u);
  trace.mark();
  f.onRefreshTick();

  // The media query alone reveals the missing disc, and no position may be asked for after it.
  EXPECT_EQ(trace.mciCommands(), std::vector<std::string>{"status cd media present"});
  EXPECT_TRUE(TransportDisabled(f));
  EXPECT_EQ(f.cdPanel.discReady, 0);
  EXPECT_EQ(f.cdPanel.isPlaying, 0);
  EXPECT_EQ(f.cdPanel.trackCountLabel->text(), QString());
  EXPECT_EQ(f.cdPanel.trackLengthLabel->text(), QString());
  EXPECT_EQ(f.cdPanel.statusBox->text(), QStringLiteral("No CD"));
  // The buttons for tracks 2 to 12 are gone from the array, while element 0 remains for the next
  // disc.
  EXPECT_EQ(f.cdPanel.trackButtons->indexes(), std::vector<std::int16_t>{0});
  EXPECT_TRUE(f.cdPanel.trackButtons->element(0)->isHidden());
  // What the reset leaves alone.
  EXPECT_EQ(f.cdPanel.totalTimeLabel->text(), totalTime);
  EXPECT_EQ(f.cdPanel.positionDisplay->text(), QStringLiteral("[03] 02:17"));
  EXPECT_EQ(f.cdPanel.seekSlider->maximum(), 253);
  // Count, lengths and current track keep the old disc's values after the reset. Code that must
  // know whether a disc is in has to look at discReady, not at these.
  EXPECT_EQ(f.cdPanel.trackCount, 12);
  EXPECT_EQ(f.cdPanel.trackLengths.size(), 12u);
  EXPECT_EQ(f.cdPanel.currentTrack, 3);
  EXPECT_EQ(f.focusWidget(), f.cdPanel.seekSlider);

  // The door closed again brings the disc back and a fresh set-up.
  ASSERT_EQ(Mci("set cd door closed"), 0u);
  f.onRefreshTick();
  EXPECT_EQ(f.cdPanel.discReady, -1);
  // Twelve again: the set-up starts from element 0 alone, so the old buttons are not doubled.
  EXPECT_EQ(f.cdPanel.trackButtons->indexes().size(), 12u);
}

}  // namespace
