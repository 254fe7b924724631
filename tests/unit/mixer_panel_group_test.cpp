// SPDX-License-Identifier: GPL-3.0-or-later
// The SBM group fader and the select-all box through the real window.
#include <QCheckBox>
#include <QLineEdit>

#include "platform/mixer/mixer_api.h"
#include "support/mixer_window.h"

namespace {

using platform::ui::Slider;
using testkit::MixerWindowTest;
using testkit::SetLine;

// In the order the group visits the strips.
const std::uint32_t kLinkLines[] = {
    MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE,
    MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY,   MIXERLINE_COMPONENTTYPE_SRC_TELEPHONE,
    MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER, MIXERLINE_COMPONENTTYPE_SRC_PCSPEAKER,
    MIXERLINE_COMPONENTTYPE_SRC_DIGITAL,     MIXERLINE_COMPONENTTYPE_SRC_LINE,
    MIXERLINE_COMPONENTTYPE_DST_SPEAKERS,    MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT,
};

// The tests tick link boxes with real clicks, move the SBM fader with a key press, and compare the
// strips, their readouts and the traced mixer writes. PressFrom puts the fader one step short of
// the wanted value, and the key makes the last step, as a user's would. The trace is marked after
// the boxes are ticked, so the lines compared come from the group move. kLinkLines gives both the
// set of strips that can be linked and the order in which their writes are expected, so reordering
// it changes what the tests demand.
class MixerGroup : public MixerWindowTest {
 protected:
  /// Ticks or clears a box as the user does, with a click on it.
  static void Click(QCheckBox* box) { QTest::mouseClick(box, Qt::LeftButton, {}, box->rect().center()); }

  std::uint32_t VolumeId(std::uint32_t lineType) { return ControlId(lineType, MIXERCONTROL_CONTROLTYPE_VOLUME); }
};

// The boxes are ticked master first and CD second, yet CD is expected to be written first: the
// order comes from the group's own walk over the strips, not from the order of ticking.
TEST_F(MixerGroup, GroupAt40000MovesTheLinkedStripsAndWritesCdBeforeMaster) {
  mixer::MixerPanel& p = Start("sim");
  Click(p.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).link);
  Click(p.strip(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC).link);
  ASSERT_TRUE(p.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).link->isChecked());
  ASSERT_TRUE(p.strip(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC).link->isChecked());
  trace.mark();

  // Down adds one step, as the faders have their minimum at the top: 39999 becomes 40000.
  PressFrom(p.group().fader, 39999, Qt::Key_Down);

  ASSERT_EQ(p.group().fader->value(), 40000);
  EXPECT_EQ(p.strip(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC).fader->value(), 40000);
  EXPECT_EQ(p.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).fader->value(), 40000);
  // Fader 40000 means level 65535 - 40000 = 25535. That is about 3.9 tenths of the full range and
  // is shown as 3, so the readout is not rounded up.
  EXPECT_EQ(p.strip(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC).readout->text(), "3");
  EXPECT_EQ(p.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).readout->text(), "3");
  // One write per linked strip and nothing else: no lookup, no second write from the strip's own rule.
  const std::vector<std::string> writes = {SetLine(VolumeId(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC), "25535"),
                                           SetLine(VolumeId(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS), "25535")};
  EXPECT_EQ(trace.mixerLines(), writes);
  for (const std::uint32_t line : kLinkLines) {
    if (line == MIXERLINE_COMPONENTTYPE_DST_SPEAKERS || line == MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC) continue;
    // An unlinked strip keeps its level from start-up, 32768, which puts its fader at 65535 -
    // 32768 = 32767.
    EXPECT_EQ(p.strip(line).fader->value(), 32767) << p.strip(line).fader->objectName();
    EXPECT_EQ(p.strip(line).readout->text(), "5");
  }
  EXPECT_EQ(p.bass().fader->value(), 32767);
  EXPECT_EQ(p.treble().readout->text(), "5");
  // The window's level belongs to the strip handlers.
  EXPECT_EQ(p.level, 32768);
}

TEST_F(MixerGroup, NoLinkBoxTickedChangesNothing) {
  mixer::MixerPanel& p = Start("sim");
  trace.mark();
  // One step to each end of the range, 1 to 0 and 65534 to 65535, so both extremes are tried with
  // no strip linked.
  PressFrom(p.group().fader, 1, Qt::Key_Up);
  PressFrom(p.group().fader, 65534, Qt::Key_Down);
  EXPECT_TRUE(trace.mixerLines().empty());
  for (const std::uint32_t line : kLinkLines) {
    EXPECT_EQ(p.strip(line).fader->value(), 32767);
    EXPECT_EQ(p.strip(line).readout->text(), "5");
  }
}

TEST_F(MixerGroup, AllTenLinkedAtTheTopGoToTheTopInLinkOrder) {
  mixer::MixerPanel& p = Start("sim");
  // One click on the select-all box stands in for ten, and the loop below makes sure that it
  // reached each strip before the fader moves.
  Click(p.group().link);
  for (const std::uint32_t line : kLinkLines) ASSERT_TRUE(p.strip(line).link->isChecked());
  trace.mark();

  PressFrom(p.group().fader, 1, Qt::Key_Up);

  std::vector<std::string> expected;
  for (const std::uint32_t line : kLinkLines) {
    EXPECT_EQ(p.strip(line).fader->value(), 0);
    EXPECT_EQ(p.strip(line).readout->text(), "10");
    // Read from the device as well as from the screen: fader 0 is the full level, 65535.
    EXPECT_EQ(ValuesOf(line, MIXERCONTROL_CONTROLTYPE_VOLUME)[0], 65535u);
    expected.push_back(SetLine(VolumeId(line), "65535"));
  }
  // Comparing whole vectors checks the order and the number of writes together, so a strip written
  // twice or out of turn is caught.
  EXPECT_EQ(trace.mixerLines(), expected);
  // The tone strips have no link box and stay at the middle, even with all ten strips linked.
  EXPECT_EQ(p.bass().readout->text(), "5");
}

TEST_F(MixerGroup, LinkedStripWhoseControlIsMissingFollowsWithoutAWrite) {
  // This device has a volume for the speakers and for wave out and nothing else, so the CD strip
  // has no control behind it.
  mixer::MixerPanel& p = Start("sim:speakers=volume,waveout=volume");
  Click(p.strip(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC).link);  // CD audio: no such line
  Click(p.strip(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT).link);
  trace.mark();
  PressFrom(p.group().fader, 65534, Qt::Key_Down);
  // The strip without a control still moves on screen: fader 65535 is level 0, and its readout
  // shows 0.
  EXPECT_EQ(p.strip(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC).fader->value(), 65535);
  EXPECT_EQ(p.strip(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC).readout->text(), "0");
  EXPECT_EQ(p.strip(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT).readout->text(), "0");
  // A single write, for wave out. The CD strip visited before it must neither add a line nor stop
  // the walk.
  EXPECT_EQ(trace.mixerLines(),
            std::vector<std::string>{SetLine(VolumeId(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT), "0")});
}

TEST_F(MixerGroup, SelectAllTicksAllTenAndClearingClearsEvenHandTickedBoxes) {
  mixer::MixerPanel& p = Start("sim");
  QCheckBox* const linkAll = p.group().link;
  struct Step {
    QCheckBox* click;
    bool expectAll;  // every link box ticked after the click, else none
  };
  // The steps build on each other: each click meets the boxes as the step before left them. The
  // box ticked by hand in the first step is still ticked when select-all is clicked, and the third
  // step must clear it with the rest.
  const Step steps[] = {
      {p.strip(MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY).link,
       false},  // ticked by hand: the link-all box is not touched
      {linkAll, true},
      {linkAll, false},
      {p.strip(MIXERLINE_COMPONENTTYPE_SRC_LINE).link, false},
      {linkAll, true},
      {linkAll, false},
  };
  for (const Step& step : steps) {
    Click(step.click);
    // After a click by hand, the box itself must be ticked and select-all must stay clear.
    // expectAll is not looked at for these steps.
    if (step.click != linkAll) {
      EXPECT_TRUE(step.click->isChecked());
      EXPECT_FALSE(linkAll->isChecked());
      continue;
    }
    // Checked first, as the state of the ten boxes means little if the click did not toggle
    // select-all itself.
    ASSERT_EQ(linkAll->isChecked(), step.expectAll);
    for (const std::uint32_t line : kLinkLines)
      EXPECT_EQ(p.strip(line).link->isChecked(), step.expectAll) << p.strip(line).link->objectName();
  }
  // Ticking a link box does not move its strip.
  EXPECT_EQ(p.strip(MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY).fader->value(), 32767);
}

}  // namespace
