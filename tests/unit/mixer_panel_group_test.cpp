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
  QCheckBox* mixer::MixerPanel::*link;
  Slider* mixer::MixerPanel::*fader;
  QLineEdit* mixer::MixerPanel::*readout;
  std::uint32_t lineType;
};

// In the order the group visits the strips.
const LinkRow kLinkRows[] = {
    {&mixer::MixerPanel::cdLink, &mixer::MixerPanel::cdFader, &mixer::MixerPanel::cdReadout,
     MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC},
    {&mixer::MixerPanel::micLink, &mixer::MixerPanel::micFader, &mixer::MixerPanel::micReadout,
     MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE},
    {&mixer::MixerPanel::auxLink, &mixer::MixerPanel::auxFader, &mixer::MixerPanel::auxReadout,
     MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY},
    {&mixer::MixerPanel::telephoneLink, &mixer::MixerPanel::telephoneFader, &mixer::MixerPanel::telephoneReadout,
     MIXERLINE_COMPONENTTYPE_SRC_TELEPHONE},
    {&mixer::MixerPanel::synthLink, &mixer::MixerPanel::synthFader, &mixer::MixerPanel::synthReadout,
     MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER},
    {&mixer::MixerPanel::pcSpeakerLink, &mixer::MixerPanel::pcSpeakerFader, &mixer::MixerPanel::pcSpeakerReadout,
     MIXERLINE_COMPONENTTYPE_SRC_PCSPEAKER},
    {&mixer::MixerPanel::digitalLink, &mixer::MixerPanel::digitalFader, &mixer::MixerPanel::digitalReadout,
     MIXERLINE_COMPONENTTYPE_SRC_DIGITAL},
    {&mixer::MixerPanel::lineInLink, &mixer::MixerPanel::lineInFader, &mixer::MixerPanel::lineInReadout,
     MIXERLINE_COMPONENTTYPE_SRC_LINE},
    {&mixer::MixerPanel::masterLink, &mixer::MixerPanel::masterFader, &mixer::MixerPanel::masterReadout,
     MIXERLINE_COMPONENTTYPE_DST_SPEAKERS},
    {&mixer::MixerPanel::waveLink, &mixer::MixerPanel::waveFader, &mixer::MixerPanel::waveReadout,
     MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT},
};

class MixerGroup : public MixerWindowTest {
 protected:
  /// Ticks or clears a box as the user does, with a click on it.
  static void Click(QCheckBox* box) { QTest::mouseClick(box, Qt::LeftButton, {}, box->rect().center()); }

  std::uint32_t VolumeId(std::uint32_t lineType) { return ControlId(lineType, MIXERCONTROL_CONTROLTYPE_VOLUME); }
};

TEST_F(MixerGroup, GroupAt40000MovesTheLinkedStripsAndWritesCdBeforeMaster) {
  mixer::MixerPanel& p = Start("sim");
  Click(p.masterLink);
  Click(p.cdLink);
  ASSERT_TRUE(p.masterLink->isChecked());
  ASSERT_TRUE(p.cdLink->isChecked());
  trace.mark();

  PressFrom(p.groupFader, 39999, Qt::Key_Down);

  ASSERT_EQ(p.groupFader->value(), 40000);
  EXPECT_EQ(p.cdFader->value(), 40000);
  EXPECT_EQ(p.masterFader->value(), 40000);
  EXPECT_EQ(p.cdReadout->text(), "3");
  EXPECT_EQ(p.masterReadout->text(), "3");
  // One write per linked strip and nothing else: no lookup, no second write from the strip's own rule.
  const std::vector<std::string> writes = {SetLine(VolumeId(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC), "25535"),
                                           SetLine(VolumeId(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS), "25535")};
  EXPECT_EQ(trace.mixerLines(), writes);
  for (const LinkRow& row : kLinkRows) {
    if (row.link == &mixer::MixerPanel::masterLink || row.link == &mixer::MixerPanel::cdLink) continue;
    EXPECT_EQ((p.*row.fader)->value(), 32767) << (p.*row.fader)->objectName();
    EXPECT_EQ((p.*row.readout)->text(), "5");
  }
  EXPECT_EQ(p.bassFader->value(), 32767);
  EXPECT_EQ(p.trebleReadout->text(), "5");
  // The window's level belongs to the strip handlers.
  EXPECT_EQ(p.level, 32768);
}

TEST_F(MixerGroup, NoLinkBoxTickedChangesNothing) {
  mixer::MixerPanel& p = Start("sim");
  trace.mark();
  PressFrom(p.groupFader, 1, Qt::Key_Up);
  PressFrom(p.groupFader, 65534, Qt::Key_Down);
  EXPECT_TRUE(trace.mixerLines().empty());
  for (const LinkRow& row : kLinkRows) {
    EXPECT_EQ((p.*row.fader)->value(), 32767);
    EXPECT_EQ((p.*row.readout)->text(), "5");
  }
}

TEST_F(MixerGroup, AllTenLinkedAtTheTopGoToTheTopInLinkOrder) {
  mixer::MixerPanel& p = Start("sim");
  Click(p.linkAllBox);
  for (const LinkRow& row : kLinkRows) ASSERT_TRUE((p.*row.link)->isChecked());
  trace.mark();

  PressFrom(p.groupFader, 1, Qt::Key_Up);

  std::vector<std::string> expected;
  for (const LinkRow& row : kLinkRows) {
    EXPECT_EQ((p.*row.fader)->value(), 0);
    EXPECT_EQ((p.*row.readout)->text(), "10");
    EXPECT_EQ(ValuesOf(row.lineType, MIXERCONTROL_CONTROLTYPE_VOLUME)[0], 65535u);
    expected.push_back(SetLine(VolumeId(row.lineType), "65535"));
  }
  EXPECT_EQ(trace.mixerLines(), expected);
  EXPECT_EQ(p.bassReadout->text(), "5");
}

TEST_F(MixerGroup, LinkedStripWhoseControlIsMissingFollowsWithoutAWrite) {
  mixer::MixerPanel& p = Start("sim:speakers=volume,waveout=volume");
  Click(p.cdLink);  // CD audio: no such line
  Click(p.waveLink);
  trace.mark();
  PressFrom(p.groupFader, 65534, Qt::Key_Down);
  EXPECT_EQ(p.cdFader->value(), 65535);
  EXPECT_EQ(p.cdReadout->text(), "0");
  EXPECT_EQ(p.waveReadout->text(), "0");
  EXPECT_EQ(trace.mixerLines(),
            std::vector<std::string>{SetLine(VolumeId(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT), "0")});
}

TEST_F(MixerGroup, SelectAllTicksAllTenAndClearingClearsEvenHandTickedBoxes) {
  mixer::MixerPanel& p = Start("sim");
  struct Step {
    QCheckBox* mixer::MixerPanel::*click;
    bool expectAll;  // every link box ticked after the click, else none
  };
  const Step steps[] = {
      {&mixer::MixerPanel::auxLink, false},  // ticked by hand: linkAllBox is not touched
      {&mixer::MixerPanel::linkAllBox, true},  {&mixer::MixerPanel::linkAllBox, false},
      {&mixer::MixerPanel::lineInLink, false}, {&mixer::MixerPanel::linkAllBox, true},
      {&mixer::MixerPanel::linkAllBox, false},
  };
  for (const Step& step : steps) {
    Click(p.*step.click);
    if (step.click != &mixer::MixerPanel::linkAllBox) {
      EXPECT_TRUE((p.*step.click)->isChecked());
      EXPECT_FALSE(p.linkAllBox->isChecked());
      continue;
    }
    ASSERT_EQ(p.linkAllBox->isChecked(), step.expectAll);
    for (const LinkRow& row : kLinkRows)
      EXPECT_EQ((p.*row.link)->isChecked(), step.expectAll) << (p.*row.link)->objectName();
  }
  // Ticking a link box does not move its strip.
  EXPECT_EQ(p.auxFader->value(), 32767);
}

}  // namespace
