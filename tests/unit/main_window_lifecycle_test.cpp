// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include "platform/ui/slider.h"
#include "support/cd_window.h"

namespace {

using testkit::CdWindowTest;

// The exact text and order of the start-up commands. A refused open does not shorten the list,
// because the time format is still sent, so tests of a refused drive compare against the whole
// pair. Element 0 alone is what a later tick sends again.
const std::vector<std::string> kStartUp = {"open cdaudio alias cd wait shareable", "set cd time format tmsf wait"};

using MainWindowLifecycle = CdWindowTest;

// None of the start-up commands asks about the disc, which is why discReady is still 0 here
// although the setting describes two tracks.
TEST_F(MainWindowLifecycle, StartUpOpensTheDriveThenStartsTheTimer) {
  app::MainWindow& f = Start("sim:disc=04:13:22,03:20:45");
  const auto lines = trace.mciLines();
  EXPECT_EQ(testkit::Commands(lines), kStartUp);
  for (const auto& line : lines) EXPECT_EQ(line.code, 0) << line.command;
  EXPECT_TRUE(timerActiveAfterLoad);
  EXPECT_EQ(f.cdPanel.skipSeconds, 5);
  EXPECT_EQ(f.cdPanel.discReady, 0);
  EXPECT_FALSE(f.ended());
  EXPECT_EQ(f.cdPanel.mciResult.returnCode, 0);
  EXPECT_TRUE(messages.empty());
  EXPECT_TRUE(f.isVisible());
  EXPECT_FALSE(f.mixerStartupButton->isVisible());
  // Centred on the screen at the first show.
  const QRect area = f.screen()->availableGeometry();
  // Integer division drops the half pixel. On an available area of 1920x1040 at 0,0 the corner is
  // (1243 / 2, 747 / 2) = (621, 373).
  EXPECT_EQ(f.frameGeometry().topLeft(),
            QPoint(area.x() + (area.width() - 677) / 2, area.y() + (area.height() - 293) / 2));
}

// The mark comes after Start, so only commands caused by the second onLoad would show up in the
// trace.
TEST_F(MainWindowLifecycle, StartUpRunsOnce) {
  app::MainWindow& f = Start("sim:");
  trace.mark();
  f.onLoad();
  EXPECT_TRUE(trace.mciCommands().empty());
}

TEST_F(MainWindowLifecycle, RefusedOpenShowsCdInUseAndKeepsRunning) {
  // Both a drive that refuses to open and a setting that cannot be read end here.
  for (const char* setting : {"sim:refuse=open", "sim:disc=nonsense", "sim:frobnicate", "bogus"}) {
    SCOPED_TRACE(setting);
    app::MainWindow& f = Start(setting);
    const auto lines = trace.mciLines();
    // Must be an ASSERT, since the next checks index the first two lines and would read past the
    // end of a shorter list.
    ASSERT_EQ(testkit::Commands(lines), kStartUp);
    EXPECT_NE(lines[0].code, 0);
    EXPECT_NE(lines[1].code, 0);  // fails silently: sent unchecked
    EXPECT_EQ(f.cdPanel.positionDisplay->text(), QStringLiteral("Cd in use"));
    EXPECT_FALSE(f.ended());
    EXPECT_TRUE(timerActiveAfterLoad);
    // Each tick only tries the open again; nothing else reaches the drive, and no
    // button is left that could send a command to a device that is not open.
    for (int tick = 0; tick < 2; ++tick) {
      // Marking inside the loop makes each tick answer for exactly one open; marking once outside
      // would let two opens in one tick and none in the other go unnoticed.
      trace.mark();
      f.onRefreshTick();
      EXPECT_EQ(trace.mciCommands(), std::vector<std::string>{kStartUp[0]});
      EXPECT_FALSE(f.ended());
      EXPECT_EQ(f.cdPanel.positionDisplay->text(), QStringLiteral("Cd in use"));
      for (QPushButton* button : {f.playButton, f.pauseButton, f.stopButton, f.rewindButton, f.forwardButton,
                                  f.previousButton, f.nextButton, f.ejectButton, f.closeTrayButton})
        EXPECT_FALSE(button->isEnabled()) << button->objectName().toStdString();
      EXPECT_FALSE(f.cdPanel.seekSlider->isEnabled());
      EXPECT_TRUE(f.exitButton->isEnabled());
    }
    trace.mark();
    // The click travels through Qt's event delivery, which drops mouse presses for a disabled
    // button, so the empty trace shows that the eject handler did not run.
    QTest::mouseClick(f.ejectButton, Qt::LeftButton);
    EXPECT_TRUE(trace.mciCommands().empty());
    EXPECT_TRUE(messages.empty());
    // GoogleTest runs the fixture's set-up and tear-down once per test, so each setting needs its
    // own round by hand. Finishing with SetUp leaves the fixture ready for the framework's own
    // final TearDown.
    TearDown();
    SetUp();
    // Keeps lines written by the previous window, including those from its tear-down, out of the
    // next pass's comparison.
    trace.mark();
  }
}

// The scripted refusal matches as a prefix, so it also catches the command with "wait" after it.
// Unlike after a failed open, the refusal counts here: the failure path sends "close all" twice,
// the closing window adds the third, and the timer is not left running.
TEST_F(MainWindowLifecycle, RefusedTimeFormatEndsStartUp) {
  app::MainWindow& f = Start("sim:refuse=set cd time format tmsf");
  const auto lines = trace.mciLines();
  ASSERT_EQ(testkit::Commands(lines),
            (std::vector<std::string>{"open cdaudio alias cd wait shareable", "set cd time format tmsf wait",
                                      "close all", "close all", "close all"}));
  EXPECT_NE(lines[1].code, 0);
  EXPECT_TRUE(f.ended());
  EXPECT_FALSE(timerActiveAfterLoad);
}

// Two of the three come from EXIT itself and one from the window it closes;
// CloseBoxSendsCloseAllOnce shows that last one alone. The vector is built with parentheses,
// meaning three copies of the text.
TEST_F(MainWindowLifecycle, ExitSendsCloseAllThreeTimes) {
  app::MainWindow& f = Start("sim:disc=04:13:22,03:20:45");
  trace.mark();
  QTest::mouseClick(f.exitButton, Qt::LeftButton);
  EXPECT_EQ(trace.mciCommands(), std::vector<std::string>(3, "close all"));
  EXPECT_EQ(f.cdPanel.mciCommand, "close all");
  EXPECT_TRUE(f.ended());
  EXPECT_FALSE(f.isVisible());
}

// The failure path's own "close all" commands are refused too. The count stays at five only
// because those refusals do not start the failure path again.
TEST_F(MainWindowLifecycle, ExitWithARefusedCloseAllStillEnds) {
  app::MainWindow& f = Start("sim:disc=04:13:22,03:20:45;refuse=close all");
  trace.mark();
  f.exitButton->click();
  // EXIT's two, the failure path's two, and the closing window's one.
  EXPECT_EQ(trace.mciCommands(), std::vector<std::string>(5, "close all"));
  EXPECT_TRUE(f.ended());
}

TEST_F(MainWindowLifecycle, CloseBoxSendsCloseAllOnce) {
  app::MainWindow& f = Start("sim:disc=04:13:22,03:20:45");
  trace.mark();
  EXPECT_TRUE(f.close());
  EXPECT_EQ(trace.mciCommands(), std::vector<std::string>{"close all"});
  EXPECT_TRUE(f.ended());
}

// With 0 as the second argument a refusal is left to the caller: false comes back and the code is
// stored, but the program does not end. The last send succeeds even without a disc, since an empty
// drive still answers its mode.
TEST_F(MainWindowLifecycle, UncheckedRefusedSendReturnsFalseAndGoesOn) {
  app::MainWindow& f = Start("sim:refuse=close all");
  EXPECT_FALSE(f.cdPanel.MciSend("close all", 0));
  EXPECT_NE(f.cdPanel.mciResult.returnCode, 0);
  EXPECT_FALSE(f.ended());
  EXPECT_TRUE(f.cdPanel.MciSend("status cd mode", 0));
}

TEST_F(MainWindowLifecycle, MciSendAsksForNoReply) {
  app::MainWindow& f = Start("sim:disc=04:13:22,03:20:45");
  // The tick proves that this drive does answer the mode query with a text, so the empty reply
  // below comes from how MciSend asks and not from a silent drive.
  f.onRefreshTick();
  ASSERT_EQ(std::string(f.cdPanel.statusText), "stopped");
  trace.mark();
  EXPECT_TRUE(f.cdPanel.MciSend("status cd mode", 0));
  const auto lines = trace.mciLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].reply, "");  // the device was given no buffer to answer into
  EXPECT_EQ(f.cdPanel.mciResult.returnCode, 0);
}

TEST_F(MainWindowLifecycle, SizeLockHoldsTheOuterSize) {
  // The window's own size; what a window system draws around it is not part of it.
  app::MainWindow& f = Start("sim:");
  const QSize locked(677, 293);
  // A window system may apply the first size only after events are processed, so the test waits
  // for it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.size() == locked; }, 2000));
  // Larger both ways, smaller both ways, then one dimension wrong at a time.
  const QList<QSize> asked = {QSize(800, 500), QSize(100, 50), QSize(677, 400), QSize(900, 293)};
  for (const QSize& size : asked) {
    f.resize(size);
    // Qt clamps resize to the minimum and maximum at once, so no waiting is needed here.
    EXPECT_EQ(f.size(), locked) << "the fixed-size hints let " << size.width() << "x" << size.height()
                                << " through";
  }
  // A window manager that ignores the hints meets the size lock.
  f.setMinimumSize(0, 0);
  // This is Qt's default upper limit. With both hints lifted, resize really takes effect and only
  // the window's own correction can bring 677x293 back.
  f.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  for (const QSize& size : asked) {
    SCOPED_TRACE(size.width());
    f.resize(size);
    // The correction may arrive through the event loop, hence the wait instead of a direct
    // comparison.
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.size() == locked; }, 2000)) << f.width() << "x" << f.height();
  }
  f.showMinimized();
  f.showNormal();
  // Checks both conditions together, because the size could already match while the window is
  // still minimised.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !f.isMinimized() && f.size() == locked; }, 2000));
}

}  // namespace
