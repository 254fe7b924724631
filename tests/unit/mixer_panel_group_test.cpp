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

struct LinkRow {
  QCheckBox* MixerPanel::*link;
  Slider* MixerPanel::*fader;
  QLineEdit* MixerPanel::*readout;
  std::uint32_t lineType;
};

// In the order the group visits the strips.
const LinkRow kLinkRows[] = {
    {&MixerPanel::Check2, &MixerPanel::Slider1, &MixerPanel::Text1, MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC},
    {&MixerPanel::Check4, &MixerPanel::Slider2, &MixerPanel::Text2, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE},
    {&MixerPanel::Check5, &MixerPanel::Slider3, &MixerPanel::Text3, MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY},
    {&MixerPanel::Check7, &MixerPanel::Slider4, &MixerPanel::Text4, MIXERLINE_COMPONENTTYPE_SRC_TELEPHONE},
    {&MixerPanel::Check8, &MixerPanel::Slider5, &MixerPanel::Text5, MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER},
    {&MixerPanel::Check10, &MixerPanel::Slider7, &MixerPanel::Text7, MIXERLINE_COMPONENTTYPE_SRC_PCSPEAKER},
    {&MixerPanel::Check9, &MixerPanel::Slider8, &MixerPanel::Text8, MIXERLINE_COMPONENTTYPE_SRC_DIGITAL},
    {&MixerPanel::Check3, &MixerPanel::Slider9, &MixerPanel::Text9, MIXERLINE_COMPONENTTYPE_SRC_LINE},
    {&MixerPanel::Check1, &MixerPanel::sliderMasterVolume, &MixerPanel::txtMasterVolume,
     MIXERLINE_COMPONENTTYPE_DST_SPEAKERS},
    {&MixerPanel::Check6, &MixerPanel::sliderWaveOutVolume, &MixerPanel::txtWaveOutVolume,
     MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT},
};

class MixerGroup : public MixerWindowTest {
 protected:
  /// Ticks or clears a box as the user does, with a click on it.
  static void Click(QCheckBox* box) { QTest::mouseClick(box, Qt::LeftButton, {}, box->rect().center()); }

  std::uint32_t VolumeId(std::uint32_t lineType) { return ControlId(lineType, MIXERCONTROL_CONTROLTYPE_VOLUME); }
};

TEST_F(MixerGroup, GroupAt40000MovesTheLinkedStripsAndWritesCdBeforeMaster) {
  MixerPanel& p = Start("sim");
  Click(p.Check1);
  Click(p.Check2);
  ASSERT_TRUE(p.Check1->isChecked());
  ASSERT_TRUE(p.Check2->isChecked());
  trace.mark();

  PressFrom(p.Slider6, 39999, Qt::Key_Down);

  ASSERT_EQ(p.Slider6->value(), 40000);
  EXPECT_EQ(p.Slider1->value(), 40000);
  EXPECT_EQ(p.sliderMasterVolume->value(), 40000);
  EXPECT_EQ(p.Text1->text(), "3");
  EXPECT_EQ(p.txtMasterVolume->text(), "3");
  // One write per linked strip and nothing else: no lookup, no second write from the strip's own rule.
  const std::vector<std::string> writes = {SetLine(VolumeId(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC), "25535"),
                                           SetLine(VolumeId(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS), "25535")};
  EXPECT_EQ(trace.mixerLines(), writes);
  for (const LinkRow& row : kLinkRows) {
    if (row.link == &MixerPanel::Check1 || row.link == &MixerPanel::Check2) continue;
    EXPECT_EQ((p.*row.fader)->value(), 32767) << (p.*row.fader)->objectName();
    EXPECT_EQ((p.*row.readout)->text(), "5");
  }
  EXPECT_EQ(p.BassSlider->value(), 32767);
  EXPECT_EQ(p.Treblesliderte->text(), "5");
  // The window's level belongs to the strip handlers.
  EXPECT_EQ(p.level, 32768);
}

TEST_F(MixerGroup, NoLinkBoxTickedChangesNothing) {
  MixerPanel& p = Start("sim");
  trace.mark();
  PressFrom(p.Slider6, 1, Qt::Key_Up);
  PressFrom(p.Slider6, 65534, Qt::Key_Down);
  EXPECT_TRUE(trace.mixerLines().empty());
  for (const LinkRow& row : kLinkRows) {
    EXPECT_EQ((p.*row.fader)->value(), 32767);
    EXPECT_EQ((p.*row.readout)->text(), "5");
  }
}

TEST_F(MixerGroup, AllTenLinkedAtTheTopGoToTheTopInLinkOrder) {
  MixerPanel& p = Start("sim");
  Click(p.Check11);
  for (const LinkRow& row : kLinkRows) ASSERT_TRUE((p.*row.link)->isChecked());
  trace.mark();

  PressFrom(p.Slider6, 1, Qt::Key_Up);

  std::vector<std::string> expected;
  for (const LinkRow& row : kLinkRows) {
    EXPECT_EQ((p.*row.fader)->value(), 0);
    EXPECT_EQ((p.*row.readout)->text(), "10");
    EXPECT_EQ(ValuesOf(row.lineType, MIXERCONTROL_CONTROLTYPE_VOLUME)[0], 65535u);
    expected.push_back(SetLine(VolumeId(row.lineType), "65535"));
  }
  EXPECT_EQ(trace.mixerLines(), expected);
  EXPECT_EQ(p.BassText->text(), "5");
}

TEST_F(MixerGroup, LinkedStripWhoseControlIsMissingFollowsWithoutAWrite) {
  MixerPanel& p = Start("sim:speakers=volume,waveout=volume");
  Click(p.Check2);  // CD audio: no such line
  Click(p.Check6);
  trace.mark();
  PressFrom(p.Slider6, 65534, Qt::Key_Down);
  EXPECT_EQ(p.Slider1->value(), 65535);
  EXPECT_EQ(p.Text1->text(), "0");
  EXPECT_EQ(p.txtWaveOutVolume->text(), "0");
  EXPECT_EQ(trace.mixerLines(),
            std::vector<std::string>{SetLine(VolumeId(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT), "0")});
}

TEST_F(MixerGroup, SelectAllTicksAllTenAndClearingClearsEvenHandTickedBoxes) {
  MixerPanel& p = Start("sim");
  struct Step {
    QCheckBox* MixerPanel::*click;
    bool expectAll;  // every link box ticked after the click, else none
  };
  const Step steps[] = {
      {&MixerPanel::Check5, false},  // ticked by hand: Check11 is not touched
      {&MixerPanel::Check11, true}, {&MixerPanel::Check11, false}, {&MixerPanel::Check3, false},
      {&MixerPanel::Check11, true}, {&MixerPanel::Check11, false},
  };
  for (const Step& step : steps) {
    Click(p.*step.click);
    if (step.click != &MixerPanel::Check11) {
      EXPECT_TRUE((p.*step.click)->isChecked());
      EXPECT_FALSE(p.Check11->isChecked());
      continue;
    }
    ASSERT_EQ(p.Check11->isChecked(), step.expectAll);
    for (const LinkRow& row : kLinkRows)
      EXPECT_EQ((p.*row.link)->isChecked(), step.expectAll) << (p.*row.link)->objectName();
  }
  // Ticking a link box does not move its strip.
  EXPECT_EQ(p.Slider3->value(), 32767);
}

}  // namespace
