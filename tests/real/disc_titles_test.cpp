// SPDX-License-Identifier: GPL-3.0-or-later
// Disc titles from a CUE sheet's TITLE and PERFORMER: what the drive answers
// to "info cd", and where the window shows them.
#include <gtest/gtest.h>

#include <QDBusObjectPath>
#include <QGroupBox>
#include <QHelpEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolTip>

#include "app/mpris.h"
#include "platform/mci/mci.h"
#include "platform/ui/control_array.h"
#include "support/cd_window.h"
#include "support/disc_image.h"
#include "support/temp_dir.h"

namespace {

using testkit::CdWindowTest;

struct Reply {
  std::uint32_t code;
  std::string text;
};

Reply Info(const std::string& command) {
  char reply[128] = {};
  const std::uint32_t code = mciSendStringA(command.c_str(), reply, sizeof reply, nullptr);
  return {code, reply};
}

class DiscTitles : public CdWindowTest {
 protected:
  void SetUp() override {
    CdWindowTest::SetUp();
    ASSERT_TRUE(dir_.ok()) << dir_.error();
    cue_ = testkit::WriteTitledImage(dir_);
  }
  /// The tool tip shown when the pointer rests on `w`.
  static QString ToolTipOn(QWidget* w) {
    QToolTip::hideText();
    const QPoint at = w->rect().center();
    QHelpEvent help(QEvent::ToolTip, at, w->mapToGlobal(at));
    QApplication::sendEvent(w, &help);
    // A button with no tool tip of its own passes the event to its strip.
    if (!help.isAccepted() && w->parentWidget() != nullptr) {
      const QPoint inParent = w->mapToParent(at);
      QHelpEvent up(QEvent::ToolTip, inParent, w->mapToGlobal(at));
      QApplication::sendEvent(w->parentWidget(), &up);
    }
    return QToolTip::isVisible() ? QToolTip::text() : QString();
  }

  testkit::TempDir dir_{"orvex-disc-titles"};
  std::string cue_;
};

TEST_F(DiscTitles, DriveAnswersInfoWithTheSheetsTitles) {
  app::MainWindow& f = Start(cue_);
  f.onRefreshTick();
  const std::pair<const char*, Reply> cases[] = {
      {"info cd title", {0, "Test Tones"}},
      {"info cd performer", {0, "The Orvex Band"}},
      {"info cd title track 2", {0, "Duet"}},
      {"info cd performer track 2", {0, "Guest Singer"}},
      {"INFO CD TITLE TRACK 3 WAIT", {0, "Closing"}},
      {"info cd performer track 3", {0, ""}},  // the sheet gives it none
      {"info cd title track 4", {282, ""}},    // out of range
      {"info cd title track 0", {261, ""}},
      {"info cd year", {261, ""}},
  };
  for (const auto& [command, expected] : cases) {
    const Reply got = Info(command);
    EXPECT_EQ(got.code, expected.code) << command;
    EXPECT_EQ(got.text, expected.text) << command;
  }
  // With the tray open there is no disc to ask.
  QTest::mouseClick(f.ejectButton, Qt::LeftButton);
  EXPECT_EQ(Info("info cd title").code, 276u);
}

TEST_F(DiscTitles, SimulatedDiscHasNoTitles) {
  app::MainWindow& f = Start("sim:disc=04:13:22,03:20:45");
  f.onRefreshTick();
  EXPECT_EQ(Info("info cd title").code, 0u);
  EXPECT_EQ(Info("info cd title").text, "");
  EXPECT_EQ(ToolTipOn(f.cdPanel.trackButtons->element(0)), QString());
  EXPECT_EQ(ToolTipOn(f.cdPanel.positionDisplay), QString());
}

TEST_F(DiscTitles, ToolTipsOfTrackButtonsAndPositionDisplay) {
  app::MainWindow& f = Start(cue_);
  f.onRefreshTick();
  ASSERT_EQ(f.cdPanel.trackCount, 3);
  EXPECT_EQ(ToolTipOn(f.cdPanel.trackButtons->element(0)), QStringLiteral("Opening"));
  EXPECT_EQ(ToolTipOn(f.cdPanel.trackButtons->element(2)), QStringLiteral("Duet \u2014 Guest Singer"));
  EXPECT_EQ(ToolTipOn(f.cdPanel.positionDisplay), QStringLiteral("Opening\nTest Tones \u2014 The Orvex Band"));
  QTest::mouseClick(f.nextButton, Qt::LeftButton);
  ASSERT_EQ(f.cdPanel.currentTrack, 2);
  EXPECT_EQ(ToolTipOn(f.cdPanel.positionDisplay),
            QStringLiteral("Duet \u2014 Guest Singer\nTest Tones \u2014 The Orvex Band"));

  // Asked once per disc: resting on a button again asks the drive nothing.
  trace.mark();
  ToolTipOn(f.cdPanel.trackButtons->element(2));
  ToolTipOn(f.cdPanel.positionDisplay);
  EXPECT_TRUE(trace.mciCommands().empty());
}

TEST_F(DiscTitles, MprisMetadataCarriesTheTitles) {
  app::MainWindow& f = Start(cue_);
  f.onRefreshTick();
  app::Mpris mpris(f, QDBusConnection(QStringLiteral("orvex-titles-no-bus")));
  QVariantMap m = mpris.Metadata();
  EXPECT_EQ(m.value(QStringLiteral("xesam:title")).toString(), QStringLiteral("Opening"));
  // A track without a performer of its own has the disc's.
  EXPECT_EQ(m.value(QStringLiteral("xesam:artist")).toStringList(), QStringList{QStringLiteral("The Orvex Band")});
  EXPECT_EQ(m.value(QStringLiteral("xesam:album")).toString(), QStringLiteral("Test Tones"));
  QTest::mouseClick(f.nextButton, Qt::LeftButton);
  m = mpris.Metadata();
  EXPECT_EQ(m.value(QStringLiteral("xesam:title")).toString(), QStringLiteral("Duet"));
  EXPECT_EQ(m.value(QStringLiteral("xesam:artist")).toStringList(), QStringList{QStringLiteral("Guest Singer")});
  EXPECT_EQ(m.value(QStringLiteral("xesam:albumArtist")).toStringList(),
            QStringList{QStringLiteral("The Orvex Band")});
}

}  // namespace
