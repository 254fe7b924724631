// SPDX-License-Identifier: GPL-3.0-or-later
// The strip handlers through the real window: volume and tone faders moved by
// keys and mouse, the treble lookup, balance rounding, the mute pairs.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionSlider>

#include "platform/mixer/mixer_api.h"
#include "support/mixer_window.h"

namespace {

using platform::ui::Slider;
using testkit::MixerWindowTest;
using testkit::SetLine;

// Drives the panel's faders, balance slider and mute buttons as a user would, then checks the
// readouts, the simulated device's values and the exact writes in the trace. A fader move becomes
// level 65535 minus the fader value, is shown as a step from 0 to 10 and is written through the
// control record found at start-up. Treble and the mute buttons instead look their control up on
// each use and report the outcome in lookupOk. Changes made by the program are not treated as user
// moves, so tests can place a slider freely before the key or click that counts.
class MixerStrips : public MixerWindowTest {};

TEST_F(MixerStrips, MasterFaderKeysWriteTheInvertedLevel) {
  struct Case {
    int start;
    Qt::Key key;
    int fader;
    const char* readout;
    std::uint32_t written;
  };
  // The arrow keys move one unit and the page keys 200. PageDown from 32768 gives fader 32968, so
  // level 32567, and 32567 / 6553 truncates to 4; PageUp gives level 32967, which reads 5.
  const Case cases[] = {
      {32768, Qt::Key_Home, 0, "10", 65535},    // top
      {32768, Qt::Key_End, 65535, "0", 0},      // bottom
      {58983, Qt::Key_Up, 58982, "1", 6553},    // first level that shows 1
      {58982, Qt::Key_Down, 58983, "0", 6552},  // last level that shows 0
      {32768, Qt::Key_PageDown, 32968, "4", 32567},
      {32768, Qt::Key_PageUp, 32568, "5", 32967},
      {1, Qt::Key_Up, 0, "10", 65535},
  };
  // A bare "sim" gives the full mixer, with all lines and controls present, levels at 32768 and
  // mutes off.
  mixer::MixerPanel& p = Start("sim");
  const std::uint32_t id = ControlId(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERCONTROL_CONTROLTYPE_VOLUME);
  for (const Case& c : cases) {
    trace.mark();
    // PressFrom first puts the fader at the start value, then presses the key. Placing it writes
    // nothing, so the trace holds just the key's effect.
    PressFrom(p.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).fader, c.start, c.key);
    EXPECT_EQ(p.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).fader->value(), c.fader) << "from " << c.start;
    EXPECT_EQ(p.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).readout->text(), c.readout) << "from " << c.start;
    EXPECT_EQ(p.level, static_cast<std::int32_t>(c.written));
    // Comparing all mixer lines, not only the writes, shows that the master fader reuses its
    // stored record: a new lookup would add lines here.
    EXPECT_EQ(trace.mixerLines(), std::vector<std::string>{SetLine(id, std::to_string(c.written))})
        << "from " << c.start;
    const auto values = ValuesOf(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERCONTROL_CONTROLTYPE_VOLUME);
    // A single written value reaches both channels of the device, so left and right must agree
    // after a master move.
    EXPECT_EQ(values[0], c.written);
    EXPECT_EQ(values[1], c.written);
  }
}

TEST_F(MixerStrips, EachFaderWritesItsOwnLineAndChangesOnlyItsOwnReadout) {
  mixer::MixerPanel& p = Start("sim");
  struct Row {
    std::uint32_t lineType;
    std::uint32_t controlType;
  };
  const Row rows[] = {
      {MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERCONTROL_CONTROLTYPE_VOLUME},
      {MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, MIXERCONTROL_CONTROLTYPE_VOLUME},
      {MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC, MIXERCONTROL_CONTROLTYPE_VOLUME},
      {MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, MIXERCONTROL_CONTROLTYPE_VOLUME},
      {MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY, MIXERCONTROL_CONTROLTYPE_VOLUME},
      {MIXERLINE_COMPONENTTYPE_SRC_TELEPHONE, MIXERCONTROL_CONTROLTYPE_VOLUME},
      {MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER, MIXERCONTROL_CONTROLTYPE_VOLUME},
      {MIXERLINE_COMPONENTTYPE_SRC_PCSPEAKER, MIXERCONTROL_CONTROLTYPE_VOLUME},
      {MIXERLINE_COMPONENTTYPE_SRC_DIGITAL, MIXERCONTROL_CONTROLTYPE_VOLUME},
      {MIXERLINE_COMPONENTTYPE_SRC_LINE, MIXERCONTROL_CONTROLTYPE_VOLUME},
      {MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERCONTROL_CONTROLTYPE_BASS},
      {MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERCONTROL_CONTROLTYPE_TREBLE},
  };
  // Finds a strip's readout by both line and control type; the line alone would not tell master,
  // bass and treble apart.
  const auto readoutOf = [&](const Row& row) { return p.strip(row.lineType, row.controlType).readout; };
  for (const Row& row : rows) {
    Slider* fader = p.strip(row.lineType, row.controlType).fader;
    QLineEdit* readout = readoutOf(row);
    const QString name = fader->objectName();
    // Every strip of `sim` starts at 32768, which reads "5".
    for (const Row& other : rows) ASSERT_EQ(readoutOf(other)->text(), "5") << name;
    trace.mark();

    PressFrom(fader, 39999, Qt::Key_Down);  // fader 40000: level 25535

    // Level 25535 divided by 6553 is 3.89, shown as 3. That differs from the starting "5", so a
    // change in the wrong strip is noticed.
    EXPECT_EQ(readout->text(), "3") << name;
    for (const Row& other : rows)
      if (readoutOf(other) != readout) {
        // Skipping by readout pointer, not by line type, keeps the bass and treble strips in the
        // comparison when the master is moved.
        EXPECT_EQ(readoutOf(other)->text(), "5") << name;
      }
    // Only the writes are compared, because the treble row also leaves lookup lines in the trace.
    EXPECT_EQ(trace.linesOf("mixer.set"),
              std::vector<std::string>{SetLine(ControlId(row.lineType, row.controlType), "25535")})
        << name;
    EXPECT_EQ(ValuesOf(row.lineType, row.controlType)[0], 25535u) << name;
    // Puts back the text alone, so that the check at the top of the next pass finds "5"
    // everywhere. The fader and the device keep the moved level.
    readout->setText("5");
  }
}

/// Centre of the fader's thumb, in the fader's own coordinates.
QPoint ThumbCentre(Slider* slider) {
  // The option is filled by hand because QSlider's own initStyleOption is protected and cannot be
  // called from a free function.
  QStyleOptionSlider option;
  option.initFrom(slider);
  option.orientation = slider->orientation();
  option.minimum = slider->minimum();
  option.maximum = slider->maximum();
  // Styles place the handle by sliderPosition, which can differ from value during a drag when
  // tracking is off.
  option.sliderPosition = slider->sliderPosition();
  option.sliderValue = slider->value();
  // Follows Qt's rule that a vertical slider has its minimum at the bottom unless its appearance
  // is inverted. With the wrong flag the style would give the mirrored place for any thumb away
  // from the middle.
  option.upsideDown =
      slider->orientation() == Qt::Horizontal ? slider->invertedAppearance() : !slider->invertedAppearance();
  option.tickPosition = slider->tickPosition();
  option.tickInterval = slider->tickInterval();
  option.subControls = QStyle::SC_SliderHandle;
  return slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider).center();
}

TEST_F(MixerStrips, MouseDragAndClickBesideTheThumbWriteWhereTheFaderStops) {
  mixer::MixerPanel& p = Start("sim");
  Slider* fader = p.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).fader;
  const std::uint32_t id = ControlId(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERCONTROL_CONTROLTYPE_VOLUME);

  trace.mark();
  // The press must land on the thumb itself; beside it Qt would make a page step or a jump and no
  // drag would begin.
  const QPoint thumb = ThumbCentre(fader);
  QTest::mousePress(fader, Qt::LeftButton, {}, thumb);
  const QPoint lower = thumb + QPoint(0, 40);
  // Qt move events name no button as their cause and list the held ones separately. Building the
  // event by hand states plainly that the left button is down, as in a real drag.
  QMouseEvent move(QEvent::MouseMove, QPointF(lower), fader->mapToGlobal(QPointF(lower)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  // sendEvent delivers at once, so the fader has already moved when the release follows.
  QApplication::sendEvent(fader, &move);
  QTest::mouseRelease(fader, Qt::LeftButton, {}, lower);
  // Where 40 pixels lead depends on the style and the fader's height. The test therefore reads the
  // value back and derives the expected level from it.
  const int dragged = fader->value();
  EXPECT_GT(dragged, 32768);  // dragged down: towards the bottom, a lower level
  // Guards the call to back() below. A drag may write several levels on its way, and only the last
  // must match the place where the fader stops.
  ASSERT_FALSE(trace.linesOf("mixer.set").empty());
  EXPECT_EQ(trace.linesOf("mixer.set").back(), SetLine(id, std::to_string(65535 - dragged)));
  EXPECT_EQ(p.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).readout->text(),
            mixer::MixerPanel::ReadoutText(65535 - dragged));

  trace.mark();
  QTest::mouseClick(fader, Qt::LeftButton, {}, QPoint(fader->width() / 2, 2));  // above the thumb
  const int clicked = fader->value();
  // Whether this click makes a page step or a jump is up to the style, so only the direction is
  // checked: up means a smaller fader value and a higher level.
  EXPECT_LT(clicked, dragged);
  ASSERT_FALSE(trace.linesOf("mixer.set").empty());
  EXPECT_EQ(trace.linesOf("mixer.set").back(), SetLine(id, std::to_string(65535 - clicked)));
  EXPECT_EQ(p.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).readout->text(),
            mixer::MixerPanel::ReadoutText(65535 - clicked));
}

TEST_F(MixerStrips, AClickBesideTheThumbAndAJumpToClickOnEverySliderRunItsHandlerOnce) {
  // Jump-to-click (the middle button in most styles) moves the thumb before
  // Qt counts the slider as pressed; it is a user's move all the same.
  const int jumpButtons = QApplication::style()->styleHint(QStyle::SH_Slider_AbsoluteSetButtons);
  ASSERT_NE(jumpButtons, 0);
  // The style hint is a mask that may hold several buttons. Combining it with its negative keeps
  // the lowest set bit: 6 (binary 110) gives 2, a single button that mouseClick accepts.
  const Qt::MouseButton jump = Qt::MouseButton(jumpButtons & -jumpButtons);
  mixer::MixerPanel& p = Start("sim");
  p.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).link->setChecked(true);  // so the group fader has a strip to move
  struct Row {
    Slider* slider;
    QLineEdit* readout;  // nullptr: the slider has none
  };
  // Copies just the fader and readout, so strips fit the same table as the balance and group
  // sliders, which have no readout.
  const auto stripOf = [&](std::uint32_t lineType, std::uint32_t controlType = MIXERCONTROL_CONTROLTYPE_VOLUME) {
    const mixer::MixerPanel::Strip& strip = p.strip(lineType, controlType);
    return Row{strip.fader, strip.readout};
  };
  const Row rows[] = {
      stripOf(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS),
      stripOf(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT),
      stripOf(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC),
      stripOf(MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE),
      stripOf(MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY),
      stripOf(MIXERLINE_COMPONENTTYPE_SRC_TELEPHONE),
      stripOf(MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER),
      stripOf(MIXERLINE_COMPONENTTYPE_SRC_PCSPEAKER),
      stripOf(MIXERLINE_COMPONENTTYPE_SRC_DIGITAL),
      stripOf(MIXERLINE_COMPONENTTYPE_SRC_LINE),
      stripOf(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERCONTROL_CONTROLTYPE_BASS),
      stripOf(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERCONTROL_CONTROLTYPE_TREBLE),
      {p.balanceSlider, nullptr},
      {p.group().fader, nullptr},
  };
  for (const Row& row : rows)
    for (const Qt::MouseButton button : {Qt::LeftButton, jump}) {
      Slider* slider = row.slider;
      const std::string name = slider->objectName().toStdString() + (button == jump ? " jump" : " beside");
      // Taken anew for each click, because the second click starts from where the first one left
      // the slider.
      const int before = slider->value();
      trace.mark();
      // The far end from the thumb: the top of a fader, the right end of the balance slider.
      const QPoint beside = slider->orientation() == Qt::Vertical
                                ? QPoint(slider->width() / 2, 2)
                                : QPoint(slider->width() - 2, slider->height() / 2);
      QTest::mouseClick(slider, button, {}, beside);
      const int after = slider->value();
      // A click that moved nothing would make the checks below meaningless, so the movement is
      // confirmed first.
      EXPECT_NE(after, before) << name;
      const std::vector<std::string> sets = trace.linesOf("mixer.set");
      // Exactly one write per click: no write would mean the handler missed the move, and two
      // would mean it ran for both the press and the release.
      ASSERT_EQ(sets.size(), 1u) << name;
      // The balance slider writes a pair of levels instead of one inverted value, so it needs its
      // own check and skips the rest of the loop.
      if (slider == p.balanceSlider) {
        const std::uint32_t master =
            ControlId(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERCONTROL_CONTROLTYPE_VOLUME);
        EXPECT_EQ(sets.back(),
                  SetLine(master, std::to_string(p.leftLevel) + "," + std::to_string(p.rightLevel), 2));
        continue;
      }
      // The last tab-separated field of the trace line is the written level. For the group fader
      // this is the linked master's write.
      EXPECT_EQ(sets.back().substr(sets.back().rfind('\t') + 1), std::to_string(65535 - after)) << name;
      if (row.readout != nullptr) {
        EXPECT_EQ(row.readout->text(), mixer::MixerPanel::ReadoutText(65535 - after)) << name;
      }
      if (slider == p.group().fader) {
        // The group fader carries the linked strip's fader along. That is a program move, so it
        // must not cause a second write, which the count above would catch.
        EXPECT_EQ(p.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).fader->value(), after);
      }
    }
}

TEST_F(MixerStrips, ProgramMovesOfTheFadersWriteNothing) {
  mixer::MixerPanel& p = Start("sim");
  trace.mark();
  for (Slider* fader : {p.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).fader,
                        p.strip(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC).fader, p.bass().fader, p.treble().fader,
                        p.group().fader, p.balanceSlider}) {
    // The value moves first; 100 also lies inside the new range, so setMaximum then changes only
    // the range. Neither step may be taken for a user's move.
    fader->setValue(100);
    fader->setMaximum(20000);
  }
  // Even lookups are ruled out here. The treble handler would leave one if it ran, although it
  // might write nothing.
  EXPECT_TRUE(trace.mixerLines().empty());
  EXPECT_EQ(p.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).readout->text(), "5");
}

TEST_F(MixerStrips, TrebleWithoutAControlKeepsItsReadoutAndLooksAgainOnEveryMove) {
  // The speakers line exists but has no treble, so the lookup gets past the line and fails at the
  // control.
  mixer::MixerPanel& p = Start("sim:speakers=volume+bass");
  trace.mark();
  PressFrom(p.treble().fader, 39999, Qt::Key_Down);
  PressFrom(p.treble().fader, 10000, Qt::Key_Up);

  EXPECT_EQ(p.treble().readout->text(), "32768");
  EXPECT_EQ(p.lookupOk, mixer::MixerPanel::kFalse);
  EXPECT_TRUE(trace.linesOf("mixer.set").empty());
  const std::vector<std::string> lookups = trace.linesOf("mixer.controls");
  // Two moves give two lookups: the failure is not remembered, and the next move asks the device
  // again.
  ASSERT_EQ(lookups.size(), 2u);
  // The searched part holds the treble control type, result 1025 and control id 0, which is how
  // the trace shows a control that was not found.
  for (const std::string& line : lookups) EXPECT_NE(line.find("\t1342373891\t1025\t0"), std::string::npos) << line;
}

TEST_F(MixerStrips, TrebleLookupOnEveryMoveWritesThroughTheFreshRecord) {
  mixer::MixerPanel& p = Start("sim");
  const std::uint32_t id = ControlId(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERCONTROL_CONTROLTYPE_TREBLE);
  trace.mark();
  // One step down from 65534 reaches the bottom, 65535, which is level 0.
  PressFrom(p.treble().fader, 65534, Qt::Key_Down);
  EXPECT_EQ(p.treble().readout->text(), "0");
  EXPECT_EQ(p.lookupOk, mixer::MixerPanel::kTrue);
  // One lookup comes before the one write, and the id from that lookup is used for it.
  EXPECT_EQ(trace.linesOf("mixer.controls").size(), 1u);
  EXPECT_EQ(trace.linesOf("mixer.set"), std::vector<std::string>{SetLine(id, "0")});
}

TEST_F(MixerStrips, StripWhoseControlWasNeverFoundFollowsTheFaderAndWritesNothing) {
  // No master volume and no bass: their records were never filled.
  mixer::MixerPanel& p = Start("sim:speakers=mute,waveout=volume");
  // These three checks make sure the setting produces the intended mix of empty and filled records
  // before anything is moved.
  ASSERT_FALSE(p.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).record.filled);
  ASSERT_FALSE(p.bass().record.filled);
  ASSERT_TRUE(p.strip(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT).record.filled);
  trace.mark();

  // Goes first because the balance step below pans around the level this leaves: fader 0, level
  // 65535.
  PressFrom(p.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).fader, 1, Qt::Key_Up);
  PressFrom(p.bass().fader, 65534, Qt::Key_Down);
  PressFrom(p.balanceSlider, 0, Qt::Key_Right);

  EXPECT_EQ(p.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).readout->text(), "10");
  EXPECT_EQ(p.bass().readout->text(), "0");
  // One step to the right puts the balance at 5. The left side loses 65535 x 5 / 32767, about 10,
  // which leaves 65525.
  EXPECT_EQ(p.leftLevel, 65525);  // panned around the master at the top
  EXPECT_EQ(p.rightLevel, 65535);
  // An empty record stops the write, and these handlers do not search for the control again, so
  // the trace stays empty.
  EXPECT_TRUE(trace.mixerLines().empty());
}

TEST_F(MixerStrips, BalancePansAroundTheMasterLevel) {
  struct Case {
    int masterLevel;
    int v;
    std::uint32_t left;
    std::uint32_t right;
  };
  // The louder side keeps the master's level; the other is lowered by |v| / 32767 of it.
  const Case cases[] = {
      {32768, -32767, 32768, 0},
      {32768, -1, 32768, 32767},
      {32768, 0, 32768, 32768},
      {32768, 1, 32767, 32768},
      {32768, 2, 32766, 32768},
      {32768, 16384, 16383, 32768},
      {32768, 32767, 0, 32768},
      {65535, 10, 65515, 65535},
      {65535, -5, 65535, 65525},
      {65535, 0, 65535, 65535},
      {0, 20, 0, 0},
  };
  mixer::MixerPanel& p = Start("sim");
  const std::uint32_t id = ControlId(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERCONTROL_CONTROLTYPE_VOLUME);
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.masterLevel) + " at v " + std::to_string(c.v);
    // This placement writes nothing to the device, so the expected levels can only be met if the
    // balance takes the master level from the fader.
    p.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS)
        .fader->setValue(65535 - c.masterLevel);  // as the start-up shows a level
    trace.mark();
    // Reach v with one user step of 5 from its neighbour.
    if (c.v - 5 >= p.balanceSlider->minimum()) {
      // The usual way, from the left. At v -32767 the neighbour on that side would lie below the
      // minimum, so that case comes from -32762 with the Left key.
      PressFrom(p.balanceSlider, c.v - 5, Qt::Key_Right);
    } else {
      PressFrom(p.balanceSlider, c.v + 5, Qt::Key_Left);
    }
    // Stops if the step did not land on v, since all the levels below are worked out from it.
    ASSERT_EQ(p.balanceSlider->value(), c.v);
    EXPECT_EQ(p.leftLevel, static_cast<std::int32_t>(c.left)) << name;
    EXPECT_EQ(p.rightLevel, static_cast<std::int32_t>(c.right)) << name;
    // Both levels go out in one write of two values, so the device never holds a new left level
    // beside an old right one between two calls.
    EXPECT_EQ(trace.mixerLines(),
              std::vector<std::string>{SetLine(id, std::to_string(c.left) + "," + std::to_string(c.right), 2)})
        << name;
    const auto values = ValuesOf(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERCONTROL_CONTROLTYPE_VOLUME);
    EXPECT_EQ(values[0], c.left) << name;
    EXPECT_EQ(values[1], c.right) << name;
    // The master strip itself does not move.
    EXPECT_EQ(p.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).fader->value(), 65535 - c.masterLevel);
  }
}

TEST_F(MixerStrips, BalanceAtTheCentreAfterMasterAtTheTopKeepsBothChannelsAtTheTop) {
  mixer::MixerPanel& p = Start("sim");
  // A key press is used here instead of setValue because the device itself must hold 65535 on both
  // channels before the balance moves.
  PressFrom(p.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).fader, 1, Qt::Key_Up);
  ASSERT_EQ(ValuesOf(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERCONTROL_CONTROLTYPE_VOLUME)[1], 65535u);
  // One step of 5 from -5 lands exactly on 0, where the reduction is nothing and both sides keep
  // the master's level.
  PressFrom(p.balanceSlider, -5, Qt::Key_Right);
  const auto values = ValuesOf(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERCONTROL_CONTROLTYPE_VOLUME);
  EXPECT_EQ(values[0], 65535u);
  EXPECT_EQ(values[1], 65535u);
  // The next master move writes one value for both channels again.
  PressFrom(p.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).fader, 32767, Qt::Key_Down);
  const auto after = ValuesOf(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERCONTROL_CONTROLTYPE_VOLUME);
  // From 32767 the key moves the fader to 32768, so level 32767. It lands on both channels, which
  // means a master move does not keep an earlier pan.
  EXPECT_EQ(after[0], 32767u);
  EXPECT_EQ(after[1], 32767u);
}

// The lines whose strips have a mute pair.
const std::uint32_t kMutePairLines[] = {
    MIXERLINE_COMPONENTTYPE_DST_SPEAKERS,    MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT,
    MIXERLINE_COMPONENTTYPE_SRC_LINE,        MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE,
    MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER, MIXERLINE_COMPONENTTYPE_SRC_TELEPHONE,
    MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC, MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY,
    MIXERLINE_COMPONENTTYPE_SRC_PCSPEAKER,   MIXERLINE_COMPONENTTYPE_SRC_DIGITAL,
};

TEST_F(MixerStrips, MuteThenUnmuteWritesOneThenZeroToThatLinesMute) {
  mixer::MixerPanel& p = Start("sim");
  for (const std::uint32_t lineType : kMutePairLines) {
    QPushButton* mute = p.strip(lineType).mute;
    QPushButton* unmute = p.strip(lineType).unmute;
    const QString name = mute->objectName();
    const std::uint32_t id = ControlId(lineType, MIXERCONTROL_CONTROLTYPE_MUTE);
    trace.mark();

    QTest::mouseClick(mute, Qt::LeftButton);
    // The device's own value is checked beside the button, so a button that changes its look
    // without a write is noticed.
    EXPECT_EQ(ValuesOf(lineType, MIXERCONTROL_CONTROLTYPE_MUTE)[0], 1u) << name;
    EXPECT_TRUE(mute->isChecked()) << name;
    EXPECT_FALSE(unmute->isChecked()) << name;
    for (const std::uint32_t other : kMutePairLines)
      if (other != lineType) {
        // The pairs must exclude each other only within their own line. If all the buttons shared
        // one exclusive group, muting one line would clear the selection on the others.
        EXPECT_TRUE(p.strip(other).unmute->isChecked()) << name;
      }

    // Besides testing the second button, this leaves the line unmuted again, which the check on
    // the other lines needs in the next pass.
    QTest::mouseClick(unmute, Qt::LeftButton);
    EXPECT_EQ(ValuesOf(lineType, MIXERCONTROL_CONTROLTYPE_MUTE)[0], 0u) << name;
    EXPECT_TRUE(unmute->isChecked()) << name;
    EXPECT_FALSE(mute->isChecked()) << name;

    // Two clicks give exactly two writes. The partner button that loses its selection with each
    // click must not write as well.
    EXPECT_EQ(trace.linesOf("mixer.set"), (std::vector<std::string>{SetLine(id, "1"), SetLine(id, "0")})) << name;
  }
}

TEST_F(MixerStrips, UnmuteWritesZeroWhateverTheMuteHolds) {
  // The mute starts at 1, so a handler that merely flipped the value would pass the first click
  // and fail the second.
  mixer::MixerPanel& p = Start("sim:speakers=volume+mute:1");
  const std::uint32_t id = ControlId(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERCONTROL_CONTROLTYPE_MUTE);
  trace.mark();
  ASSERT_TRUE(p.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).mute->isChecked());  // the line starts muted
  QTest::mouseClick(p.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).unmute, Qt::LeftButton);
  // Clicking a selected button leaves the selection as it is, yet the handler must still run and
  // write 0 again.
  QTest::mouseClick(p.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).unmute, Qt::LeftButton);  // already selected now
  EXPECT_TRUE(p.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).unmute->isChecked());
  EXPECT_EQ(ValuesOf(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERCONTROL_CONTROLTYPE_MUTE)[0], 0u);
  EXPECT_EQ(trace.linesOf("mixer.set"), (std::vector<std::string>{SetLine(id, "0"), SetLine(id, "0")}));
}

TEST_F(MixerStrips, MuteOnALineWithoutMuteWritesNothingEvenAfterAnotherWasFound) {
  mixer::MixerPanel& p = Start("sim:speakers=volume+mute,waveout=volume");
  QTest::mouseClick(p.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).mute, Qt::LeftButton);
  // The flag now says that a mute was found. A handler that trusted this older result could write
  // to the speakers' mute for another line.
  ASSERT_EQ(p.lookupOk, mixer::MixerPanel::kTrue);
  trace.mark();

  QTest::mouseClick(p.strip(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT).mute, Qt::LeftButton);  // wave out has no mute
  QTest::mouseClick(p.strip(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC).unmute,
                    Qt::LeftButton);  // no CD audio line at all

  // Each click does its own lookup and overwrites the flag, so it now reports the failed search on
  // the missing CD line.
  EXPECT_EQ(p.lookupOk, mixer::MixerPanel::kFalse);
  // The button still follows the click although the line has nothing to mute.
  EXPECT_TRUE(p.strip(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT).mute->isChecked());
  EXPECT_TRUE(trace.linesOf("mixer.set").empty());
  // One line lookup per click. Wave out is found and fails only at its mute control, while CD
  // audio already fails at the line.
  EXPECT_EQ(trace.linesOf("mixer.line").size(), 2u);
}

}  // namespace
