// SPDX-License-Identifier: GPL-3.0-or-later
// What a screen reader hears: a name for every control that says what it is,
// and the read-outs' and status boxes' values as their descriptions.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <functional>
#include <limits>
#include <map>
#include <set>

#include "mixer/mixer_access.h"
#include "platform/mixer/mixer_api.h"
#include "platform/ui/control_array.h"
#include "platform/ui/slider.h"
#include "support/cd_window.h"

namespace {

using testkit::CdWindowTest;

// Drives a real main window on a simulated drive and mixer, and compares what Qt's accessibility
// interfaces report with what the widgets show and what the trace records. Open() or Start() makes
// the window and Tick() runs a refresh. A test then acts through mouse, keys or an accessible
// interface and reads the result back with Told(), the widget's own text, or the commands and
// writes traced since the last mark. Told() gives an empty string for a widget without an
// interface, so a missing name and a missing interface look alike to it. The order of steps
// matters: marks come just before the action they measure.
QString Told(QWidget* w, QAccessible::Text what) {
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
  return iface == nullptr ? QString() : iface->text(what);
}

class Accessibility : public CdWindowTest {
 protected:
  /// A window on a three-track disc, read by one tick of its own timer.
  app::MainWindow& Open() {
    // The expectations of the tests rest on these lengths: three tracks give "Tracks: 3" and a
    // button "Track 3", and 04:13 for track 1 gives the seek slider its 253 seconds.
    app::MainWindow& f = Start("sim:disc=04:13:22,03:20:45,05:01:00");
    Tick(f);
    return f;
  }
  /// One tick of refreshTimer as the program has it, through the timer itself.
  static void Tick(app::MainWindow& f) {
    // The spy is connected before the timer starts, so the first timeout cannot be missed. An
    // interval of 0 fires on the next pass of the event loop, whatever interval the program uses.
    QSignalSpy ticks(f.refreshTimer, &QTimer::timeout);
    f.refreshTimer->start(0);
    // EXPECT, not ASSERT: after a wait of five seconds without a tick the function still goes on
    // to stop the timer, so no refresh runs on its own later in the test.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks.count() > 0; }, 5000));
    f.refreshTimer->stop();
  }
};

TEST_F(Accessibility, EveryControlHasANameOfItsOwn) {
  app::MainWindow& f = Open();
  std::map<QString, QString> seen;  // name -> object name
  int controls = 0;
  for (QWidget* w : f.findChildren<QWidget*>()) {
    // Counts buttons (check boxes included), sliders, line edits, and labels that sit directly in
    // a group box. Other labels and plain containers need no name here, and the mixer panel's
    // groupLabel is left out explicitly.
    const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QAbstractSlider*>(w) ||
                         qobject_cast<QLineEdit*>(w) ||
                         (qobject_cast<QLabel*>(w) && w->parentWidget() != nullptr &&
                          qobject_cast<QGroupBox*>(w->parentWidget()) && w != f.mixerPanel->groupLabel);
    if (!control) continue;
    ++controls;
    const QString name = Told(w, QAccessible::Name);
    EXPECT_FALSE(name.isEmpty()) << w->objectName().toStdString();
    // emplace keeps the first entry on a duplicate, so `at` then points to the earlier holder of
    // the name and the message can give both object names.
    const auto [at, fresh] = seen.emplace(name, w->objectName());
    EXPECT_TRUE(fresh) << name.toStdString() << " for both " << at->second.toStdString() << " and "
                       << w->objectName().toStdString();
  }
  // The three track buttons are among them.
  EXPECT_TRUE(seen.count(QStringLiteral("Track 3")));
  // Keeps the test from passing on nothing: with no control found, the loop above would have
  // checked no name.
  EXPECT_GT(controls, 60);
}

TEST_F(Accessibility, NamesSayWhatEachControlIs) {
  app::MainWindow& f = Open();
  mixer::MixerPanel& m = *f.mixerPanel;
  // The entries share the base type QWidget* so that one loop can take them all. Those from
  // findChild are null when the frame has no such child.
  const std::pair<QWidget*, const char*> cases[] = {
      {m.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).fader, "Master volume"},
      {m.balanceSlider, "Master balance"},
      {m.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).readout, "Master level"},
      {m.bass().frame->findChild<platform::ui::Slider*>(), "Bass"},
      {m.strip(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC).frame->findChild<QCheckBox*>(),
       "Link Cd vol to the group"},
      {m.group().link, "Link every strip to the group"},
      {m.group().fader, "Group volume"},
      {f.cdPanel.seekSlider, "Seek"},
      {f.cdPanel.statusBox, "Status"},
      {f.cdPanel.positionDisplay, "Track and position"},
      {f.cdPanel.trackButtons->element(3), "Track 3"},
      {f.nextButton, "Next track"},
  };
  for (const auto& [widget, name] : cases) {
    // Ends the test at a null entry, before Told() would use it; the label says which entry it
    // was.
    ASSERT_NE(widget, nullptr) << name;
    EXPECT_EQ(Told(widget, QAccessible::Name), QString::fromLatin1(name));
  }
  // The mute pair of the CD strip, told apart by what each button does.
  std::vector<QString> pair;
  for (QPushButton* option : m.strip(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC).frame->findChildren<QPushButton*>())
    pair.push_back(Told(option, QAccessible::Name));
  // findChildren returns the buttons in child order, which is no part of what is tested. Sorted,
  // "Cd vol mute" comes before "Cd vol unmute". The comparison of whole lists also demands that
  // the strip has exactly these two push buttons.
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
  // The new position reaches the labels through a refresh, so the tick has to follow the advance:
  // 2000 ms of play turn "[01] 00:00" into "[01] 00:02".
  Tick(f);
  EXPECT_EQ(Told(f.cdPanel.statusBox, QAccessible::Description), QStringLiteral("Playing"));
  EXPECT_EQ(Told(f.cdPanel.positionDisplay, QAccessible::Description), QStringLiteral("[01] 00:02"));

  // A fader moved by the user: the read-out and its description follow.
  mixer::MixerPanel& m = *f.mixerPanel;
  // End takes the fader to the read-out's "0" and Home, below, to its "10". The keys follow the
  // slider's own direction, which runs against the loudness scale; the accessible text has to
  // follow the loudness.
  QTest::keyClick(m.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).fader, Qt::Key_End);
  EXPECT_EQ(m.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).readout->text(), QStringLiteral("0"));
  EXPECT_EQ(Told(m.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).readout, QAccessible::Description),
            QStringLiteral("0"));
  QTest::keyClick(m.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).fader, Qt::Key_Home);
  EXPECT_EQ(Told(m.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).readout, QAccessible::Description),
            QStringLiteral("10"));
}

QAccessibleInterface* Interface(QWidget* w) {
  // The interface belongs to Qt's accessibility cache, so callers must not delete it. The check is
  // an EXPECT because an ASSERT can only stand in a function that returns void.
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
  EXPECT_NE(iface, nullptr) << w->objectName().toStdString();
  return iface;
}

/// Runs `action` on `w` as an assistive tool does, and lets a click it queued run.
void Act(QWidget* w, const QString& action) {
  QAccessibleActionInterface* actions = Interface(w)->actionInterface();
  ASSERT_NE(actions, nullptr);
  // An action that is not offered is reported here and not run. The ASSERT leaves only this
  // helper, not the calling test, which goes on with its own checks.
  ASSERT_TRUE(actions->actionNames().contains(action)) << action.toStdString();
  actions->doAction(action);
  QCoreApplication::processEvents();
}

/// The mixer writes since the mark, of the control behind `record`.
std::vector<std::string> WritesTo(const testkit::TraceFile& trace, const mixer::ControlRecord& record) {
  std::vector<std::string> writes;
  // The tab after the id closes the match: without it, control 1 would also collect the lines of
  // control 12.
  const std::string prefix = "mixer.set\t" + std::to_string(record.rec.dwControlID) + "\t";
  // Keeps lines that start with the prefix and takes the text after the last tab, so a line ending
  // in a tab and 45871 yields "45871". A value for two channels, such as "32768,0", stays one
  // string.
  for (const std::string& line : trace.linesOf("mixer.set"))
    if (line.rfind(prefix, 0) == 0) writes.push_back(line.substr(line.rfind('\t') + 1));
  return writes;
}

TEST_F(Accessibility, FadersPresentTheLoudnessOnTheReadoutsScale) {
  app::MainWindow& f = Open();
  mixer::MixerPanel& m = *f.mixerPanel;
  // Fetched once and used by every case below, so each of them also shows that the interface
  // follows changes made by other means, such as the actions.
  QAccessibleValueInterface* wave =
      Interface(m.strip(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT).fader)->valueInterface();
  ASSERT_NE(wave, nullptr);
  EXPECT_EQ(wave->minimumValue().toDouble(), 0.0);
  EXPECT_EQ(wave->maximumValue().toDouble(), 10.0);
  // The simulated mixer starts every line at 32768: "5".
  EXPECT_EQ(wave->currentValue().toDouble(), 5.0);
  EXPECT_EQ(Told(m.strip(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT).fader, QAccessible::Description),
            QStringLiteral("5"));
  struct Case {
    const char* what;
    std::function<void()> act;
    // -1 stands for no write at all; 0 cannot, since it is a real level, the bottom of the scale.
    std::int32_t written;  // the level the mixer receives
    double value;
    const char* readout;
  };
  // The cases build on each other and must run in this order: "Increase" expects 8 because the
  // case before left 7, and the last one expects 0 because its NaN must change nothing. The levels
  // are steps of 6553: 7 * 6553 = 45871, 8 * 6553 = 52424, and 2.5 * 6553 = 16382.5, written as
  // 16383. The top is 65535 itself, not 10 * 6553 = 65530.
  const Case cases[] = {
      {"SetValue 7", [&] { wave->setCurrentValue(7.0); }, 45871, 7.0, "7"},
      {"Increase is louder",
       [&] {
         Act(m.strip(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT).fader, QAccessibleActionInterface::increaseAction());
       },
       52424, 8.0, "8"},
      {"Decrease",
       [&] {
         Act(m.strip(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT).fader, QAccessibleActionInterface::decreaseAction());
       },
       45871, 7.0, "7"},
      {"SetValue 2.5", [&] { wave->setCurrentValue(2.5); }, 16383, 2.5, "2"},
      {"SetValue 10 is the top", [&] { wave->setCurrentValue(10.0); }, 65535, 10.0, "10"},
      {"Increase at the top",
       [&] {
         Act(m.strip(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT).fader, QAccessibleActionInterface::increaseAction());
       },
       -1, 10.0, "10"},
      {"SetValue below 0 is the bottom", [&] { wave->setCurrentValue(-3.0); }, 0, 0.0, "0"},
      {"SetValue of no number", [&] { wave->setCurrentValue(std::numeric_limits<double>::quiet_NaN()); }, -1, 0.0,
       "0"},
  };
  for (const Case& c : cases) {
    // Marks anew for each case, so that the comparison sees only this case's writes. It is an
    // exact list: a second write of the same level would fail too.
    trace.mark();
    c.act();
    const std::vector<std::string> expected =
        c.written < 0 ? std::vector<std::string>{} : std::vector<std::string>{std::to_string(c.written)};
    EXPECT_EQ(WritesTo(trace, m.strip(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT).record), expected) << c.what;
    EXPECT_EQ(wave->currentValue().toDouble(), c.value) << c.what;
    EXPECT_EQ(m.strip(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT).readout->text(), QString::fromLatin1(c.readout))
        << c.what;
    EXPECT_EQ(Told(m.strip(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT).fader, QAccessible::Description),
              QString::fromLatin1(c.readout))
        << c.what;
  }
  // The group fader has no read-out: its description is the level's read-out text.
  m.strip(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT).link->setChecked(true);
  trace.mark();
  // The wave strip was linked just above, so the group's 3 must reach it as 3 * 6553 = 19659 and
  // show in its own read-out.
  Interface(m.group().fader)->valueInterface()->setCurrentValue(3.0);
  EXPECT_EQ(Told(m.group().fader, QAccessible::Description), QStringLiteral("3"));
  EXPECT_EQ(WritesTo(trace, m.strip(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT).record),
            std::vector<std::string>{"19659"});
  EXPECT_EQ(m.strip(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT).readout->text(), QStringLiteral("3"));
}

TEST_F(Accessibility, TheSeekAndBalanceSlidersMoveAsTheUsersKeysDo) {
  app::MainWindow& f = Open();
  QAccessibleValueInterface* seek = Interface(f.cdPanel.seekSlider)->valueInterface();
  ASSERT_NE(seek, nullptr);
  // 4 * 60 + 13 = 253; the last field of the track length, 22, does not count.
  EXPECT_EQ(seek->maximumValue().toInt(), 253);  // track 1: 04:13 in whole seconds
  trace.mark();
  seek->setCurrentValue(90);
  // A value of 90 seconds becomes 90 * 1000 = 90000 ms. The drive is switched to milliseconds for
  // the seek and must be back in tmsf before the refresh pass that follows, which shows 01:30.
  EXPECT_EQ(trace.mciCommands(),
            testkit::Then({"set cd time format milliseconds", "seek cd to 90000", "set cd time format tmsf"},
                          testkit::kRefreshPass));
  EXPECT_EQ(f.cdPanel.positionDisplay->text(), QStringLiteral("[01] 01:30"));
  trace.mark();
  Act(f.cdPanel.seekSlider, QAccessibleActionInterface::increaseAction());  // a step of ten seconds
  // Guards the index below. Command 0 sets the time format, so the seek is command 1: 90 s plus
  // the step of 10 s is 100000 ms.
  ASSERT_GE(trace.mciCommands().size(), 2u);
  EXPECT_EQ(trace.mciCommands()[1], "seek cd to 100000");

  mixer::MixerPanel& m = *f.mixerPanel;
  trace.mark();
  Interface(m.balanceSlider)->valueInterface()->setCurrentValue(-32767);
  EXPECT_EQ(m.balanceSlider->value(), -32767);
  // The balance is written as a level for each channel through the master's volume control: one
  // keeps the starting 32768, the other drops to 0.
  EXPECT_EQ(WritesTo(trace, m.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).record),
            (std::vector<std::string>{"32768,0"}));
}

TEST_F(Accessibility, PressAndToggleClickTheButton) {
  app::MainWindow& f = Open();
  mixer::MixerPanel& m = *f.mixerPanel;
  mixer::ControlRecord waveMute;
  // The strip's own record is that of its volume control, so the mute control is looked up here to
  // give WritesTo() the right id.
  ASSERT_TRUE(MixerAccess::GetLineControl(m.hMixer, MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT,
                                          MIXERCONTROL_CONTROLTYPE_MUTE, waveMute.rec));
  trace.mark();
  Act(m.strip(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT).mute, QAccessibleActionInterface::toggleAction());
  EXPECT_TRUE(m.strip(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT).mute->isChecked());
  EXPECT_EQ(WritesTo(trace, waveMute), std::vector<std::string>{"1"});
  // The mute and unmute buttons are push buttons by class but work as a pair of which one is
  // chosen, so a screen reader must be told of a radio button.
  EXPECT_EQ(Interface(m.strip(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT).mute)->role(), QAccessible::RadioButton);
  EXPECT_TRUE(Interface(m.strip(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT).mute)->state().checked);

  trace.mark();
  Act(m.strip(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT).unmute, QAccessibleActionInterface::pressAction());
  EXPECT_TRUE(m.strip(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT).unmute->isChecked());
  EXPECT_EQ(WritesTo(trace, waveMute), std::vector<std::string>{"0"});

  // The select-all box runs its own Click: every strip gets linked.
  Act(m.group().link, QAccessibleActionInterface::toggleAction());
  EXPECT_TRUE(m.group().link->isChecked());
  EXPECT_TRUE(m.strip(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC).link->isChecked());
  EXPECT_EQ(Interface(m.group().link)->role(), QAccessible::CheckBox);

  trace.mark();
  Act(f.playButton, QAccessibleActionInterface::pressAction());
  ASSERT_FALSE(trace.mciCommands().empty());
  EXPECT_EQ(trace.mciCommands()[0], "play cd");
  EXPECT_EQ(f.cdPanel.statusBox->text(), QStringLiteral("Playing"));

  // A disabled button offers nothing to press.
  QTest::mouseClick(f.ejectButton, Qt::LeftButton);
  // The check that follows means something only on a disabled button, so the test ends here if
  // ejecting left Play enabled.
  ASSERT_FALSE(f.playButton->isEnabled());
  EXPECT_FALSE(Interface(f.playButton)
                   ->actionInterface()
                   ->actionNames()
                   .contains(QAccessibleActionInterface::pressAction()));
}

TEST_F(Accessibility, TrackButtonsAreDescribedByTheirTitles) {
  // The replies give track 2 a title and a performer, track 3 a title only and track 1 neither,
  // one case for each form of the description: both joined by a dash, the title alone, and empty.
  app::MainWindow& f = Start(
      "sim:disc=04:13:22,03:20:45,05:01:00;reply=info cd title track 2>Duet|info cd performer track 2>Guest "
      "Singer|info cd title track 3>Closing");
  Tick(f);
  platform::ui::ButtonArray* tracks = f.cdPanel.trackButtons;
  EXPECT_EQ(Told(tracks->element(0), QAccessible::Description), QString());  // track 1 has none
  EXPECT_EQ(Told(tracks->element(2), QAccessible::Description), QStringLiteral("Duet \u2014 Guest Singer"));
  EXPECT_EQ(Told(tracks->element(3), QAccessible::Description), QStringLiteral("Closing"));
  // The row's buttons have no titles.
  EXPECT_EQ(Told(f.nextButton, QAccessible::Description), QString());
}

TEST_F(Accessibility, ReadoutsCanBeReadButNotTypedInto) {
  app::MainWindow& f = Open();
  mixer::MixerPanel& m = *f.mixerPanel;
  // All three keys must be ignored: the text stays the starting "5", where an editable field would
  // have taken in the digits.
  QTest::keyClicks(m.bass().readout, "599");
  EXPECT_EQ(m.bass().readout->text(), QStringLiteral("5"));
  EXPECT_EQ(Told(m.bass().readout, QAccessible::Name), QStringLiteral("Bass level"));
  EXPECT_EQ(Told(m.bass().readout, QAccessible::Description), QStringLiteral("5"));
  EXPECT_TRUE(Interface(m.bass().readout)->state().readOnly);
}

TEST_F(Accessibility, TabGoesInReadingOrder) {
  app::MainWindow& f = Open();
  f.activateWindow();
  // Keyboard focus exists only in an active window; the loop below sends its keys to
  // focusWidget(), which must not be null.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
  ASSERT_EQ(QApplication::focusWidget(), f.cdPanel.seekSlider);  // where the refresh put it
  std::vector<QWidget*> stops;
  // Tabs until the focus is back on the first stop. The empty() test comes first because front()
  // may not be called on an empty vector, and the cap of 200 ends the loop if the focus never
  // returns.
  for (int i = 0; i < 200 && (stops.empty() || QApplication::focusWidget() != stops.front()); ++i) {
    stops.push_back(QApplication::focusWidget());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  ASSERT_EQ(QApplication::focusWidget(), f.cdPanel.seekSlider) << "Tab came back to the start";
  platform::ui::ButtonArray* tracks = f.cdPanel.trackButtons;
  // Track 1's button is element 0, while tracks 2 and 3 are elements 2 and 3, so the list goes
  // from 0 straight to 2.
  const std::vector<QWidget*> top = {
      f.cdPanel.seekSlider, tracks->element(0), tracks->element(2), tracks->element(3), f.exitButton,
      f.playButton,         f.pauseButton,      f.stopButton,       f.rewindButton,     f.forwardButton,
      f.previousButton,     f.nextButton,       f.ejectButton};
  // Without more stops than this list holds, the iterator ranges below would run past the end of
  // `stops`.
  ASSERT_GT(stops.size(), top.size());
  EXPECT_EQ(std::vector<QWidget*>(stops.begin(), stops.begin() + top.size()), top);
  // Then the mixer, strip by strip from the left, no read-out among them.
  mixer::MixerPanel& m = *f.mixerPanel;
  int lastLeft = -1;
  std::set<QWidget*> framesSeen;
  QWidget* frame = nullptr;
  for (auto it = stops.begin() + top.size(); it != stops.end(); ++it) {
    EXPECT_EQ(qobject_cast<QLineEdit*>(*it), nullptr) << (*it)->objectName().toStdString();
    QWidget* inFrame = (*it)->parentWidget();
    while (inFrame != nullptr && qobject_cast<QGroupBox*>(inFrame) == nullptr) inFrame = inFrame->parentWidget();
    ASSERT_NE(inFrame, nullptr) << (*it)->objectName().toStdString();
    // Checked only when the focus enters another frame. A frame already in the set means Tab left
    // it and came back, and an x() not beyond the last one means it went left; starting from -1, a
    // first frame at 0 passes.
    if (inFrame != frame) {
      EXPECT_TRUE(framesSeen.insert(inFrame).second) << "back in " << inFrame->objectName().toStdString();
      EXPECT_GT(inFrame->x(), lastLeft) << inFrame->objectName().toStdString();
      lastLeft = inFrame->x();
      frame = inFrame;
    }
  }
  // Catches frames that Tab never reached, which the loop above cannot notice since it sees only
  // the stops.
  EXPECT_EQ(framesSeen.size(), 13u);
  EXPECT_EQ(stops.back(), m.group().link);
}

TEST_F(Accessibility, ReturnAndEnterClickTheFocusedButton) {
  // Qt has two key codes here, Return on the main keyboard and Enter on the keypad, and a button
  // must take both.
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
    app::MainWindow& f = Open();
    trace.mark();
    f.playButton->setFocus();
    QTest::keyClick(f.playButton, key);
    ASSERT_FALSE(trace.mciCommands().empty()) << key;
    EXPECT_EQ(trace.mciCommands()[0], "play cd") << key;
    // On a mute button the pair's handler runs.
    mixer::MixerPanel& m = *f.mixerPanel;
    m.strip(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC).mute->setFocus();
    QTest::keyClick(m.strip(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC).mute, key);
    EXPECT_TRUE(m.strip(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC).mute->isChecked()) << key;
    // Gives the second key a fresh fixture, as the first has left the disc playing and the CD
    // muted. Ending with SetUp() keeps the calls paired, because the framework runs its own
    // TearDown() after the body. `f` and `m` belong to the old window and are taken anew in each
    // pass.
    TearDown();
    SetUp();
  }
}

}  // namespace
