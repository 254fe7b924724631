// SPDX-License-Identifier: GPL-3.0-or-later
// What a screen reader hears: a name for every control that says what it is,
// and the read-outs' and status boxes' values as their descriptions.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAccessible>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <map>

#include "platform/ui/control_array.h"
#include "platform/ui/slider.h"
#include "support/cd_window.h"

namespace {

using testkit::CdWindowTest;

QString Told(QWidget* w, QAccessible::Text what) {
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
  return iface == nullptr ? QString() : iface->text(what);
}

class Accessibility : public CdWindowTest {
 protected:
  /// A window on a three-track disc, read by one tick of its own timer.
  app::MainWindow& Open() {
    app::MainWindow& f = Start("sim:disc=04:13:22,03:20:45,05:01:00");
    Tick(f);
    return f;
  }
  /// One tick of refreshTimer as the program has it, through the timer itself.
  static void Tick(app::MainWindow& f) {
    QSignalSpy ticks(f.refreshTimer, &QTimer::timeout);
    f.refreshTimer->start(0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks.count() > 0; }, 5000));
    f.refreshTimer->stop();
  }
};

TEST_F(Accessibility, EveryControlHasANameOfItsOwn) {
  app::MainWindow& f = Open();
  std::map<QString, QString> seen;  // name -> object name
  int controls = 0;
  for (QWidget* w : f.findChildren<QWidget*>()) {
    const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QAbstractSlider*>(w) ||
                         qobject_cast<QLineEdit*>(w) ||
                         (qobject_cast<QLabel*>(w) && w->parentWidget() != nullptr &&
                          qobject_cast<QGroupBox*>(w->parentWidget()) && w != f.mixerPanel->groupLabel);
    if (!control) continue;
    ++controls;
    const QString name = Told(w, QAccessible::Name);
    EXPECT_FALSE(name.isEmpty()) << w->objectName().toStdString();
    const auto [at, fresh] = seen.emplace(name, w->objectName());
    EXPECT_TRUE(fresh) << name.toStdString() << " for both " << at->second.toStdString() << " and "
                       << w->objectName().toStdString();
  }
  // The three track buttons are among them.
  EXPECT_TRUE(seen.count(QStringLiteral("Track 3")));
  EXPECT_GT(controls, 60);
}

TEST_F(Accessibility, NamesSayWhatEachControlIs) {
  app::MainWindow& f = Open();
  mixer::MixerPanel& m = *f.mixerPanel;
  const std::pair<QWidget*, const char*> cases[] = {
      {m.masterFader, "Master volume"},
      {m.balanceSlider, "Master balance"},
      {m.masterReadout, "Master level"},
      {m.bassFrame->findChild<platform::ui::Slider*>(), "Bass"},
      {m.cdFrame->findChild<QCheckBox*>(), "Link Cd vol to the group"},
      {m.linkAllBox, "Link every strip to the group"},
      {m.groupFader, "Group volume"},
      {f.cdPanel.seekSlider, "Seek"},
      {f.cdPanel.statusBox, "Status"},
      {f.cdPanel.positionDisplay, "Track and position"},
      {f.cdPanel.trackButtons->element(3), "Track 3"},
      {f.nextButton, "Next track"},
  };
  for (const auto& [widget, name] : cases) {
    ASSERT_NE(widget, nullptr) << name;
    EXPECT_EQ(Told(widget, QAccessible::Name), QString::fromLatin1(name));
  }
  // The mute pair of the CD strip, told apart by what each button does.
  std::vector<QString> pair;
  for (QPushButton* option : m.cdFrame->findChildren<QPushButton*>())
    pair.push_back(Told(option, QAccessible::Name));
  std::sort(pair.begin(), pair.end());
  EXPECT_EQ(pair, (std::vector<QString>{QStringLiteral("Cd vol mute"), QStringLiteral("Cd vol unmute")}));
}

TEST_F(Accessibility, DescriptionsHoldTheCurrentValues) {
  app::MainWindow& f = Open();
  EXPECT_EQ(Told(f.cdPanel.trackCountLabel, QAccessible::Description), QStringLiteral("Tracks: 3"));
  EXPECT_EQ(Told(f.cdPanel.positionDisplay, QAccessible::Description), QStringLiteral("[01] 00:00"));
  EXPECT_EQ(Told(f.cdPanel.statusBox, QAccessible::Description), QStringLiteral("Cd Ready"));

  QTest::mouseClick(f.playButton, Qt::LeftButton);
  Advance(2000);
  Tick(f);
  EXPECT_EQ(Told(f.cdPanel.statusBox, QAccessible::Description), QStringLiteral("Playing"));
  EXPECT_EQ(Told(f.cdPanel.positionDisplay, QAccessible::Description), QStringLiteral("[01] 00:02"));

  // A fader moved by the user: the read-out and its description follow.
  mixer::MixerPanel& m = *f.mixerPanel;
  QTest::keyClick(m.masterFader, Qt::Key_End);
  EXPECT_EQ(m.masterReadout->text(), QStringLiteral("0"));
  EXPECT_EQ(Told(m.masterReadout, QAccessible::Description), QStringLiteral("0"));
  QTest::keyClick(m.masterFader, Qt::Key_Home);
  EXPECT_EQ(Told(m.masterReadout, QAccessible::Description), QStringLiteral("10"));
}

}  // namespace
