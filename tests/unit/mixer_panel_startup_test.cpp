// SPDX-License-Identifier: GPL-3.0-or-later
// Mixer start-up through the real window: rows in table order, the level
// convention, an open that fails, a repeated open.
#include <QLineEdit>
#include <QPushButton>

#include "platform/mixer/mixer_api.h"
#include "support/mixer_window.h"

namespace {

using testkit::MixerWindowTest;

// Starts the mixer panel against simulated mixers and checks both what it shows and which mixer
// calls it makes on the way. The setting string given to Start describes the lines, controls and
// levels of the simulated device; the panel opens it, looks up volume and mute line by line, then
// bass and treble, and fills its faders, readouts and mute pairs. The trace holds those calls as
// tab-separated text, and messages holds what the user was told. Tests that start in a loop, or
// act on the panel afterwards, call trace.mark() so that later checks see only newer calls.
class MixerStartup : public MixerWindowTest {
 protected:
  // Falls back to "0" for a line the device lacks, the same id the trace prints after a failed
  // line lookup.
  std::string LineId(std::uint32_t componentType) {
    const auto line = Mixer().lineByComponentType(componentType);
    return line ? std::to_string(line->lineId) : std::string("0");
  }
  std::string Id(std::uint32_t componentType, std::uint32_t controlType) {
    return std::to_string(ControlId(componentType, controlType));
  }
};

TEST_F(MixerStartup, SampleMixerFillsTheStripsItHasInTableOrder) {
  // The speakers have no treble and wave out has no mute, so one start covers controls that are
  // found, controls that are missing on an existing line, and lines that are missing altogether.
  mixer::MixerPanel& p = Start("sim:speakers=volume:65535+mute+bass:0,waveout=volume:32768");

  // A readout is the level divided by 6553 with the fraction dropped, and a fader stands at 65535
  // minus the level: 65535 gives "10" and 0, 32768 gives "5" and 32767.
  EXPECT_EQ(p.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).readout->text(), "10");
  EXPECT_EQ(p.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).fader->value(), 0);
  EXPECT_EQ(p.bass().readout->text(), "0");
  EXPECT_EQ(p.bass().fader->value(), 65535);
  EXPECT_EQ(p.strip(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT).readout->text(), "5");
  EXPECT_EQ(p.strip(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT).fader->value(), 32767);
  // No telephone line, no treble control: those strips keep their design values.
  EXPECT_EQ(p.strip(MIXERLINE_COMPONENTTYPE_SRC_TELEPHONE).readout->text(), "32768");
  // A level that was read shows at most "10", so the text "32768" proves that nothing was filled
  // in here.
  EXPECT_EQ(p.strip(MIXERLINE_COMPONENTTYPE_SRC_TELEPHONE).fader->value(), 32768);
  EXPECT_EQ(p.treble().readout->text(), "32768");
  EXPECT_EQ(p.treble().fader->value(), 32768);

  // The ids come from the device that Start opened, so they can only be asked for after it. They
  // are not fixed numbers in the expected trace.
  const std::string speakers = LineId(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS);
  const std::string wave = LineId(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT);
  const std::string masterId = Id(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERCONTROL_CONTROLTYPE_VOLUME);
  const std::string waveId = Id(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, MIXERCONTROL_CONTROLTYPE_VOLUME);
  const std::string bassId = Id(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERCONTROL_CONTROLTYPE_BASS);
  const std::string muteId = Id(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERCONTROL_CONTROLTYPE_MUTE);
  // A missing line answers with result 1024 and id 0. No mixer.controls line follows it, because
  // there is no line id to search; the pairs below are the volume lookup and then the mute lookup.
  const auto missingLine = [](int type) { return "mixer.line\t" + std::to_string(type) + "\t1024\t0"; };
  // Each line's volume, then its mute switch.
  const std::vector<std::string> expected = {
      "mixer.open\t0\t0",
      "mixer.line\t4\t0\t" + speakers,
      "mixer.controls\t" + speakers + "\t1342373889\t0\t" + masterId,
      "mixer.get\t" + masterId + "\t1\t0\t65535",
      "mixer.line\t4\t0\t" + speakers,
      "mixer.controls\t" + speakers + "\t536936450\t0\t" + muteId,
      "mixer.get\t" + muteId + "\t1\t0\t0",
      "mixer.line\t4104\t0\t" + wave,
      "mixer.controls\t" + wave + "\t1342373889\t0\t" + waveId,
      "mixer.get\t" + waveId + "\t1\t0\t32768",
      "mixer.line\t4104\t0\t" + wave,
      "mixer.controls\t" + wave + "\t536936450\t1025\t0",  // no mute on wave out
      missingLine(4099),
      missingLine(4099),  // microphone
      missingLine(4101),
      missingLine(4101),  // CD audio
      missingLine(4105),
      missingLine(4105),  // auxiliary
      missingLine(4102),
      missingLine(4102),  // telephone
      missingLine(4100),
      missingLine(4100),  // synthesizer
      missingLine(4103),
      missingLine(4103),  // PC speaker
      missingLine(4097),
      missingLine(4097),  // digital input
      missingLine(4098),
      missingLine(4098),  // line in
      "mixer.line\t4\t0\t" + speakers,
      "mixer.controls\t" + speakers + "\t1342373890\t0\t" + bassId,
      "mixer.get\t" + bassId + "\t1\t0\t0",
      "mixer.line\t4\t0\t" + speakers,
      "mixer.controls\t" + speakers + "\t1342373891\t1025\t0",
  };
  // Comparing the whole list fixes the order and the number of calls, and also shows that start-up
  // writes nothing, since no mixer.set line is expected.
  EXPECT_EQ(trace.mixerLines(), expected);
  EXPECT_TRUE(messages.empty());
}

TEST_F(MixerStartup, LevelsShowAsTheirReadoutAndInvertedFader) {
  struct Case {
    const char* setting;
    const char* readout;
    int fader;
  };
  // Values on both sides of a step show that the readout truncates: 6552 / 6553 gives 0, 6553 /
  // 6553 gives 1, and 65529 stays at 9 while 65530 reaches 10. For 70000, clamping gives 65535 and
  // "10"; keeping just the low 16 bits would give 4464 and "0".
  const Case cases[] = {
      {"sim:speakers=volume:65535", "10", 0},
      {"sim:speakers=volume:0", "0", 65535},
      {"sim:speakers=volume:32768", "5", 32767},
      {"sim:speakers=volume:6552", "0", 58983},
      {"sim:speakers=volume:6553", "1", 58982},
      {"sim:speakers=volume:13105", "1", 52430},
      {"sim:speakers=volume:13106", "2", 52429},
      {"sim:speakers=volume:65529", "9", 6},
      {"sim:speakers=volume:65530", "10", 5},
      // Outside the fader's range: clamped, and shown from the clamped level.
      {"sim:speakers=volume:70000", "10", 0},
      {"sim:speakers=volume:131070", "10", 0},
      {"sim:speakers=volume:-70000", "0", 65535},
      // Only the left channel is read.
      {"sim:speakers=volume:13106/65535", "2", 52429},
  };
  for (const Case& c : cases) {
    mixer::MixerPanel& p = Start(c.setting);
    EXPECT_EQ(p.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).readout->text(), c.readout) << c.setting;
    EXPECT_EQ(p.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).fader->value(), c.fader) << c.setting;
    // Placing a fader from the program must not count as a user's move, or start-up would write
    // the level it has just read back to the device.
    EXPECT_TRUE(trace.linesOf("mixer.set").empty()) << c.setting;
    // Starts the next case with an empty view of the trace, so its check is not affected by calls
    // from this one.
    trace.mark();
  }
}

TEST_F(MixerStartup, EveryStripOfTheFullMixerIsReadIntoItsOwnControls) {
  // Nearly all levels are different multiples of 6553, so a strip wired to the wrong line shows
  // the wrong digit: 19659 is 3 x 6553 and reads "3", 26212 is 4 x 6553 and reads "4".
  mixer::MixerPanel& p = Start(
      "sim:speakers=volume:65535+bass:0+treble:6553,waveout=volume:13106,"
      "microphone=volume:19659,compactdisc=volume:26212,auxiliary=volume:32765,"
      "telephone=volume:39318,synthesizer=volume:45871,pcspeaker=volume:52424,"
      "digital=volume:58977,line=volume:0");
  struct Row {
    std::uint32_t lineType;
    std::uint32_t controlType;
    const char* text;
    int level;
  };
  const Row rows[] = {
      {MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERCONTROL_CONTROLTYPE_VOLUME, "10", 65535},
      {MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, MIXERCONTROL_CONTROLTYPE_VOLUME, "2", 13106},
      {MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, MIXERCONTROL_CONTROLTYPE_VOLUME, "3", 19659},
      {MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC, MIXERCONTROL_CONTROLTYPE_VOLUME, "4", 26212},
      {MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY, MIXERCONTROL_CONTROLTYPE_VOLUME, "5", 32765},
      {MIXERLINE_COMPONENTTYPE_SRC_TELEPHONE, MIXERCONTROL_CONTROLTYPE_VOLUME, "6", 39318},
      {MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER, MIXERCONTROL_CONTROLTYPE_VOLUME, "7", 45871},
      {MIXERLINE_COMPONENTTYPE_SRC_PCSPEAKER, MIXERCONTROL_CONTROLTYPE_VOLUME, "8", 52424},
      {MIXERLINE_COMPONENTTYPE_SRC_DIGITAL, MIXERCONTROL_CONTROLTYPE_VOLUME, "9", 58977},
      {MIXERLINE_COMPONENTTYPE_SRC_LINE, MIXERCONTROL_CONTROLTYPE_VOLUME, "0", 0},
      {MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERCONTROL_CONTROLTYPE_BASS, "0", 0},
      {MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERCONTROL_CONTROLTYPE_TREBLE, "1", 6553},
  };
  for (const Row& row : rows) {
    // The control type is needed as well as the line, because master volume, bass and treble all
    // belong to the speakers line.
    const mixer::MixerPanel::Strip& strip = p.strip(row.lineType, row.controlType);
    EXPECT_EQ(strip.readout->text(), row.text) << strip.readout->objectName();
    EXPECT_EQ(strip.fader->value(), 65535 - row.level) << strip.fader->objectName();
  }
  // Ten volumes plus bass and treble make twelve reads. The setting names no mute controls, so the
  // mute lookups fail and add no reads.
  EXPECT_EQ(trace.linesOf("mixer.get").size(), 12u);
}

TEST_F(MixerStartup, MixerThatCannotBeOpenedShowsOneMessageAndLooksNothingUp) {
  // One bad part spoils the whole setting: a level that is no number, an unknown line or an
  // unknown control makes the open fail instead of giving a partly filled mixer.
  const char* const settings[] = {"sim:none", "sim:speakers=volume:abc", "sim:kitchen=volume", "sim:speakers=loud",
                                  "nonsense"};
  for (const char* setting : settings) {
    // Messages pile up over the loop and trace.mark() does not clear them, so they are emptied by
    // hand before each start.
    messages.clear();
    mixer::MixerPanel& p = Start(setting);
    // Stops the test here if no message came, because the next lines index messages[0].
    ASSERT_EQ(messages.size(), 1u) << setting;
    EXPECT_EQ(messages[0].title, "Orvex CD Player + Mixer");
    EXPECT_EQ(messages[0].text, "Couldn't open the mixer please check if a audio mixer is installed then retry.");
    const std::vector<std::string> lines = trace.mixerLines();
    ASSERT_EQ(lines.size(), 1u) << setting;
    // The prefix check together with the next one accepts any result except 0, so the test does
    // not depend on which error code the open returns.
    EXPECT_EQ(lines[0].rfind("mixer.open\t0\t", 0), 0u);
    EXPECT_NE(lines[0], "mixer.open\t0\t0");
    EXPECT_NE(p.mixerOpenResult, MMSYSERR_NOERROR);
    EXPECT_EQ(p.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).readout->text(), "32768");
    EXPECT_EQ(p.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).fader->value(), 32768);
    trace.mark();
  }
}

TEST_F(MixerStartup, CdPanelStillRefreshesWhenTheMixerIsMissing) {
  Start("sim:none");
  // Drops the start-up calls, so a media query found below must come from the tick itself.
  trace.mark();
  // The tick is called directly instead of waiting for a timer, which keeps the test independent
  // of time.
  form->onRefreshTick();
  bool asked = false;
  for (const std::string& line : trace.nonMixerLines())
    if (line.rfind("mci\tstatus cd media present", 0) == 0) asked = true;
  EXPECT_TRUE(asked);
  // A failed mixer open must not close the window, as the CD half works without a mixer.
  EXPECT_FALSE(form->ended());
}

TEST_F(MixerStartup, FaderMovesAfterAFailedOpenPassWithoutAWord) {
  mixer::MixerPanel& p = Start("sim:none");
  trace.mark();
  // From 0 the End key runs to 65535, which is level 0. The readout follows the fader even though
  // there is no device to write to.
  PressFrom(p.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).fader, 0, Qt::Key_End);
  PressFrom(p.treble().fader, 0, Qt::Key_End);
  QTest::mouseClick(p.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).mute, Qt::LeftButton);
  EXPECT_EQ(p.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).readout->text(), "0");
  // Treble differs from the master: its readout changes only after a successful lookup, so it
  // keeps its design text.
  EXPECT_EQ(p.treble().readout->text(), "32768");
  EXPECT_TRUE(trace.linesOf("mixer.set").empty());
  // The single message is the one from start-up; the two fader moves and the mute click add none.
  EXPECT_EQ(messages.size(), 1u);
}

TEST_F(MixerStartup, RepeatedStartUpClosesTheOldHandleAndRereadsEveryStrip) {
  mixer::MixerPanel& p = Start("sim:speakers=volume:65535");
  const HMIXER first = p.hMixer;
  // Moves the level away from the setting's 65535, so that a strip which was not read again would
  // still show "0" below.
  PressFrom(p.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).fader, 0, Qt::Key_End);
  ASSERT_EQ(p.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).readout->text(), "0");
  trace.mark();

  // Runs the start-up handler a second time on the same panel, which still owns the first handle.
  p.onMixerStartup();

  EXPECT_NE(p.hMixer, first);
  // The old handle must no longer lead to a device. Without the close, each repeated start would
  // leave another one open.
  EXPECT_EQ(platform::mixer::DeviceForHandle(first), nullptr);
  EXPECT_NE(platform::mixer::DeviceForHandle(p.hMixer), nullptr);
  // A fresh device from the same setting: the strip shows its level again.
  EXPECT_EQ(p.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).readout->text(), "10");
  EXPECT_EQ(p.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).fader->value(), 0);
  EXPECT_EQ(trace.linesOf("mixer.open").size(), 1u);
  EXPECT_EQ(trace.linesOf("mixer.line").size(), 22u);  // twelve levels, ten mute switches
}

TEST_F(MixerStartup, MutePairsShowEachLinesSwitch) {
  // The CD line has a mute but no volume, which shows that a failed volume lookup does not stop
  // the mute lookup for the same line.
  mixer::MixerPanel& p =
      Start("sim:speakers=volume+mute:1,waveout=volume+mute:0,compactdisc=mute:1,microphone=volume");
  struct Row {
    QPushButton* selected;
    QPushButton* other;
    const char* why;
  };
  const Row rows[] = {
      {p.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).mute, p.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).unmute,
       "muted"},
      {p.strip(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT).unmute, p.strip(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT).mute,
       "not muted"},
      {p.strip(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC).mute,
       p.strip(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC).unmute, "muted, without a volume control"},
      {p.strip(MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE).unmute,
       p.strip(MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE).mute, "no mute control: as designed"},
      {p.strip(MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY).unmute, p.strip(MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY).mute,
       "no line"},
  };
  for (const Row& row : rows) {
    // Both buttons are checked in each row, since a pair with both or neither selected would also
    // be wrong.
    EXPECT_TRUE(row.selected->isChecked()) << row.why;
    EXPECT_FALSE(row.other->isChecked()) << row.why;
  }
  // Selecting a button to show the device's state must not run the click handler, which would
  // write that state back.
  EXPECT_TRUE(trace.linesOf("mixer.set").empty());
}

}  // namespace
