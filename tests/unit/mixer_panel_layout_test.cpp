// SPDX-License-Identifier: GPL-3.0-or-later
// The mixer panel as designed: places, captions, fader settings, colours, tool tips.
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "platform/ui/twips.h"
#include "support/mixer_window.h"

namespace {

using platform::ui::Slider;
using platform::ui::TwipsRect;
using testkit::MixerWindowTest;

// The window is built but not started, and its widgets are looked up by object name and compared
// with tables of design values. Each Placement row gives a widget's parent, its rectangle in twips
// relative to that parent, and its caption. Find does the lookup for the tests and reports a
// missing widget without ending the test, so one wrong name does not hide the rows after it. Since
// no start-up has run, faders and readouts still show their design value of 32768, not a level
// read from a device. The last test then types and presses keys to see what changes a readout.
struct Placement {
  const char* name;
  const char* parent;
  int left, top, width, height;  // twips
  const char* caption;           // nullptr: none to compare
};

// Left and top count from the parent's corner, so Option1 at 0, 0 is the corner of Picture1, not
// of the window. The frames stand 15 twips apart: Frame1 ends at 45 + 705 = 750 and Frame2 starts
// at 765. In a mute pair the upper button, at top 0, is Unmute, whatever its number: Option14
// stands above Option13. An empty caption is compared and must be empty, while nullptr skips the
// comparison.
const Placement kPlacements[] = {
    {"Frame1", "Form4", 45, 1620, 705, 2325, " Bass"},
    {"Frame2", "Form4", 765, 1620, 705, 2325, "Treble"},
    {"Frame3", "Form4", 1485, 1620, 1380, 2325, "Master"},
    {"Frame4", "Form4", 2880, 1620, 705, 2325, "Cd vol"},
    {"Frame5", "Form4", 3600, 1620, 705, 2325, "Line In"},
    {"Frame6", "Form4", 4320, 1620, 705, 2325, "Mic"},
    {"Frame7", "Form4", 5040, 1620, 705, 2325, "AUX"},
    {"Frame8", "Form4", 5760, 1620, 705, 2325, "Wave"},
    {"Frame9", "Form4", 6480, 1620, 705, 2325, "TAD"},
    {"Frame10", "Form4", 7200, 1620, 705, 2325, "MIDI"},
    {"Frame11", "Form4", 7920, 1620, 705, 2325, "I25in"},
    {"Frame12", "Form4", 8640, 1620, 705, 2325, "Pc spk"},
    {"Frame13", "Form4", 9360, 1620, 705, 2325, "SBM"},
    // tone strips
    {"BassText", "Frame1", 210, 210, 345, 285, "32768"},
    {"BassSlider", "Frame1", 45, 510, 630, 1770, nullptr},
    {"Treblesliderte", "Frame2", 210, 210, 345, 285, "32768"},
    {"trebleslider", "Frame2", 30, 510, 600, 1770, nullptr},
    // master strip
    {"txtMasterVolume", "Frame3", 90, 210, 555, 285, "32768"},
    {"sliderMasterVolume", "Frame3", 720, 135, 600, 2130, nullptr},
    {"Picture1", "Frame3", 495, 1665, 240, 330, nullptr},
    {"Option1", "Picture1", 0, 0, 195, 150, ""},
    {"Option2", "Picture1", 0, 135, 195, 150, ""},
    {"Check1", "Frame3", 180, 1755, 210, 210, ""},
    {"Slider19", "Frame3", 45, 2070, 780, 180, nullptr},
    // line strips: read-out, fader, container, Unmute, Mute, link box
    {"Text1", "Frame4", 90, 210, 555, 285, "32768"},
    {"Slider1", "Frame4", 30, 525, 600, 1230, nullptr},
    {"Picture7", "Frame4", 390, 1680, 240, 330, nullptr},
    {"Option14", "Picture7", 0, 0, 195, 150, ""},
    {"Option13", "Picture7", 0, 135, 195, 150, ""},
    {"Check2", "Frame4", 90, 1800, 210, 210, ""},
    {"Text9", "Frame5", 90, 210, 555, 285, "32768"},
    {"Slider9", "Frame5", 30, 525, 600, 1230, nullptr},
    {"Picture3", "Frame5", 390, 1680, 240, 330, nullptr},
    {"Option5", "Picture3", 0, 0, 195, 150, ""},
    {"Option6", "Picture3", 0, 135, 195, 150, ""},
    {"Check3", "Frame5", 90, 1800, 210, 210, ""},
    {"Text2", "Frame6", 90, 210, 555, 285, "32768"},
    {"Slider2", "Frame6", 30, 525, 600, 1230, nullptr},
    {"Picture4", "Frame6", 375, 1680, 240, 330, nullptr},
    {"Option8", "Picture4", 0, 0, 195, 150, ""},
    {"Option7", "Picture4", 0, 135, 195, 150, ""},
    {"Check4", "Frame6", 90, 1800, 210, 210, ""},
    {"Text3", "Frame7", 90, 210, 555, 285, "32768"},
    {"Slider3", "Frame7", 30, 525, 600, 1230, nullptr},
    {"Picture8", "Frame7", 375, 1680, 240, 330, nullptr},
    {"Option15", "Picture8", 0, 0, 195, 150, ""},
    {"Option16", "Picture8", 0, 135, 195, 150, ""},
    {"Check5", "Frame7", 90, 1800, 210, 210, ""},
    {"txtWaveOutVolume", "Frame8", 90, 210, 555, 285, "32768"},
    {"sliderWaveOutVolume", "Frame8", 30, 525, 600, 1230, nullptr},
    {"Picture2", "Frame8", 375, 1680, 240, 330, nullptr},
    {"Option3", "Picture2", 0, 0, 195, 150, ""},
    {"Option4", "Picture2", 0, 135, 195, 150, ""},
    {"Check6", "Frame8", 90, 1800, 210, 210, ""},
    {"Text4", "Frame9", 90, 210, 555, 285, "32768"},
    {"Slider4", "Frame9", 30, 525, 600, 1230, nullptr},
    {"Picture6", "Frame9", 375, 1680, 240, 330, nullptr},
    {"Option12", "Picture6", 0, 0, 195, 150, ""},
    {"Option11", "Picture6", 0, 135, 195, 150, ""},
    {"Check7", "Frame9", 90, 1800, 210, 210, ""},
    {"Text5", "Frame10", 90, 210, 555, 285, "32768"},
    {"Slider5", "Frame10", 30, 525, 600, 1230, nullptr},
    {"Picture5", "Frame10", 390, 1680, 240, 330, nullptr},
    {"Option9", "Picture5", 0, 0, 195, 150, ""},
    {"Option10", "Picture5", 0, 135, 195, 150, ""},
    {"Check8", "Frame10", 90, 1800, 210, 210, ""},
    {"Text8", "Frame11", 90, 210, 555, 285, "32768"},
    {"Slider8", "Frame11", 30, 525, 600, 1230, nullptr},
    {"Picture10", "Frame11", 375, 1680, 240, 330, nullptr},
    {"Option20", "Picture10", 0, 0, 195, 150, ""},
    {"Option19", "Picture10", 0, 135, 195, 150, ""},
    {"Check9", "Frame11", 90, 1800, 210, 210, ""},
    {"Text7", "Frame12", 90, 210, 555, 285, "32768"},
    {"Slider7", "Frame12", 30, 525, 600, 1230, nullptr},
    {"Picture9", "Frame12", 375, 1680, 240, 330, nullptr},
    {"Option17", "Picture9", 0, 0, 195, 150, ""},
    {"Option18", "Picture9", 0, 135, 195, 150, ""},
    {"Check10", "Frame12", 90, 1800, 225, 210, ""},
    // group strip
    {"Slider6", "Frame13", 45, 510, 600, 1260, nullptr},
    {"Check11", "Frame13", 90, 1830, 225, 210, ""},
    {"Label11", "Frame13", 300, 1830, 375, 195, "SBM"},
};

// Each kind of widget keeps its caption under another property, so the casts are tried in turn.
// QAbstractButton covers both the check boxes and the push buttons, and a readout's caption is the
// text in it. Another kind of widget gives an empty string, which fails a row that expects words.
QString Caption(QWidget* w) {
  if (auto* frame = qobject_cast<QGroupBox*>(w)) return frame->title();
  if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text();
  if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
  if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->text();
  return {};
}

// Holds a window that has been created but not started. Tests that need levels from a device call
// Start in the other fixtures; here that would replace the design values under test.
class MixerLayout : public MixerWindowTest {
 protected:
  // The base class sets up first, then the variable is set, and the window is made last, so that
  // it is created with the setting in place. sim:none names a simulated setting, so no sound
  // hardware is needed.
  void SetUp() override {
    MixerWindowTest::SetUp();
    SetEnv("ORVEX_MIXER", "sim:none");
    form = std::make_unique<app::MainWindow>();  // as created, before any start-up
  }
  // Finds a widget anywhere below the window by its object name. A widget of another type than W
  // is not found either, so the call checks the type too. The failure is recorded but does not
  // stop the test, and nullptr is returned, so callers must test the result before they use it.
  template <typename W>
  W* Find(const char* name) {
    W* widget = form->findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
};

TEST_F(MixerLayout, EveryControlStandsAtItsDesignPlace) {
  for (const Placement& c : kPlacements) {
    QWidget* w = Find<QWidget>(c.name);
    // Find has already reported the missing widget, so the loop goes on to the next row.
    if (w == nullptr) continue;
    ASSERT_NE(w->parentWidget(), nullptr) << c.name;
    // The geometry below is relative to the parent, so the right numbers in the wrong frame would
    // pass without this check.
    EXPECT_EQ(w->parentWidget()->objectName(), c.parent) << c.name;
    EXPECT_EQ(w->geometry(), TwipsRect(c.left, c.top, c.width, c.height)) << c.name;
    if (c.caption != nullptr) {
      EXPECT_EQ(Caption(w), c.caption) << c.name;
    }
  }
}

// One loop covers the twelve strip faders and the group fader, Slider6, which differs in its tick
// marks alone. The balance slider has settings of its own and is checked apart.
TEST_F(MixerLayout, FadersShareTheirSettingsAndTheGroupFaderTicksOnOneSide) {
  const char* const faders[] = {"BassSlider",
                                "trebleslider",
                                "sliderMasterVolume",
                                "Slider1",
                                "Slider9",
                                "Slider2",
                                "Slider3",
                                "sliderWaveOutVolume",
                                "Slider4",
                                "Slider5",
                                "Slider8",
                                "Slider7",
                                "Slider6"};
  for (const char* name : faders) {
    auto* fader = Find<Slider>(name);
    if (fader == nullptr) continue;
    EXPECT_EQ(fader->orientation(), Qt::Vertical) << name;
    // Qt puts the maximum of a vertical slider at the top unless its appearance is inverted. The
    // other mixer tests rely on this: the top of a fader is value 0 and stands for the full level,
    // 65535.
    EXPECT_TRUE(fader->invertedAppearance()) << name << ": minimum at the top";
    EXPECT_EQ(fader->minimum(), 0) << name;
    EXPECT_EQ(fader->maximum(), 65535) << name;
    EXPECT_EQ(fader->value(), 32768) << name;
    EXPECT_EQ(fader->singleStep(), 1) << name;
    EXPECT_EQ(fader->pageStep(), 200) << name;
    // 20 intervals of 3265 make 65300, so the marks divide nearly the whole range of 65535 into
    // twenty parts.
    EXPECT_EQ(fader->tickInterval(), 3265) << name;
    const auto ticks = std::string(name) == "Slider6" ? QSlider::TicksLeft : QSlider::TicksBothSides;
    EXPECT_EQ(fader->tickPosition(), ticks) << name;
  }
  auto* balance = Find<Slider>("Slider19");
  ASSERT_NE(balance, nullptr);
  EXPECT_EQ(balance->orientation(), Qt::Horizontal);
  // The range is the same on both sides of 0, so the starting value is the exact centre.
  EXPECT_EQ(balance->minimum(), -32767);
  EXPECT_EQ(balance->maximum(), 32767);
  EXPECT_EQ(balance->value(), 0);
  EXPECT_EQ(balance->singleStep(), 5);
  EXPECT_EQ(balance->pageStep(), 10);
  EXPECT_EQ(balance->tickPosition(), QSlider::NoTicks);
}

TEST_F(MixerLayout, ReadoutsAreCentredYellowAndOnlyShowTheLevel) {
  // Twelve readouts for thirteen faders, as the group strip has none.
  const char* const readouts[] = {"BassText", "Treblesliderte", "txtMasterVolume", "txtWaveOutVolume",
                                  "Text1",    "Text2",          "Text3",           "Text4",
                                  "Text5",    "Text7",          "Text8",           "Text9"};
  for (const char* name : readouts) {
    auto* readout = Find<QLineEdit>(name);
    if (readout == nullptr) continue;
    // The mask leaves out the vertical part of the alignment, which this test does not fix.
    EXPECT_EQ(readout->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter) << name;
    EXPECT_EQ(readout->palette().color(QPalette::Text), QColor(255, 255, 0)) << name;
    EXPECT_TRUE(readout->isReadOnly()) << name;
    EXPECT_EQ(readout->focusPolicy(), Qt::NoFocus) << name;
  }
}

TEST_F(MixerLayout, MutePairsStartOnUnmuteWithTheirToolTipsAndColours) {
  // Each row is the container, then Unmute, then Mute. The order of the option numbers varies from
  // row to row, so the buttons cannot be told apart by counting up.
  const char* const pairs[][3] = {
      {"Picture1", "Option1", "Option2"},   {"Picture2", "Option3", "Option4"},
      {"Picture3", "Option5", "Option6"},   {"Picture4", "Option8", "Option7"},
      {"Picture5", "Option9", "Option10"},  {"Picture6", "Option12", "Option11"},
      {"Picture7", "Option14", "Option13"}, {"Picture8", "Option15", "Option16"},
      {"Picture9", "Option17", "Option18"}, {"Picture10", "Option20", "Option19"},
  };
  for (const auto& pair : pairs) {
    auto* container = Find<QWidget>(pair[0]);
    auto* unmute = Find<QPushButton>(pair[1]);
    auto* mute = Find<QPushButton>(pair[2]);
    if (container == nullptr || unmute == nullptr || mute == nullptr) continue;
    EXPECT_EQ(container->toolTip(), "Mute") << pair[0];
    EXPECT_EQ(unmute->toolTip(), "Unmute") << pair[1];
    EXPECT_EQ(mute->toolTip(), "Mute") << pair[2];
    // Both buttons must be checkable, and exactly one of them, Unmute, starts checked.
    EXPECT_TRUE(unmute->isCheckable() && unmute->isChecked()) << pair[1];
    EXPECT_TRUE(mute->isCheckable() && !mute->isChecked()) << pair[2];
    // Red marks the Unmute button at the start. Mute must have some other colour, but which one is
    // left open.
    EXPECT_EQ(unmute->palette().color(QPalette::Button), QColor(255, 0, 0)) << pair[1];
    EXPECT_NE(mute->palette().color(QPalette::Button), QColor(255, 0, 0)) << pair[2];
  }
}

// Check11 is the select-all box. It is in the list with the ten link boxes, as it has to start
// clear too, and is then looked up again for its tool tip.
TEST_F(MixerLayout, LinkBoxesStartUntickedAndSelectAllExplainsItself) {
  const char* const boxes[] = {"Check1", "Check2", "Check3", "Check4",  "Check5", "Check6",
                               "Check7", "Check8", "Check9", "Check10", "Check11"};
  for (const char* name : boxes) {
    auto* box = Find<QCheckBox>(name);
    if (box != nullptr) {
      EXPECT_FALSE(box->isChecked()) << name;
    }
  }
  auto* all = Find<QCheckBox>("Check11");
  // An assertion and not a skip, as the pointer is used straight after and there is no further row
  // to go on to.
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->toolTip(), "Links all selected faders to SBM fader");
  auto* label = Find<QLabel>("Label11");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
}

TEST_F(MixerLayout, TypingIntoAReadoutChangesNothingAndTheNextLevelShows) {
  mixer::MixerPanel& p = *form->mixerPanel;
  form->show();
  // setFocus works whatever the focus policy is, so the typing below tests that the field is
  // read-only and not merely that it is hard to reach. With the whole text selected, accepted keys
  // would replace 32768 with 599.
  p.strip(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT).readout->setFocus();
  p.strip(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT).readout->selectAll();
  QTest::keyClicks(p.strip(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT).readout, "599");
  EXPECT_EQ(p.strip(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT).readout->text(), "32768");
  // Moves the master fader first, to show that another strip's level does not touch the wave
  // readout.
  PressFrom(p.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).fader, 1, Qt::Key_Up);
  EXPECT_EQ(p.strip(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT).readout->text(), "32768");
  // One step from 1 to 0, the top: level 65535, shown as 10. The readout changes from its design
  // text to the 0 to 10 scale as soon as its own fader moves, without any start-up.
  PressFrom(p.strip(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT).fader, 1, Qt::Key_Up);
  EXPECT_EQ(p.strip(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT).readout->text(), "10");
}

}  // namespace
