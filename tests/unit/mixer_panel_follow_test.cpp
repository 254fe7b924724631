// SPDX-License-Identifier: GPL-3.0-or-later
// The mixer panel following changes that other programs make to the mixer:
// the changed control is read again and shown, nothing is written back.
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <chrono>

#include "platform/mixer/mixer_api.h"
#include "support/mixer_window.h"

namespace {

using platform::mixer_devices::SimulatedMixer;
using platform::ui::Slider;
using testkit::MixerWindowTest;

// Changes are made behind the panel's back with changeFromOutside on the simulated mixer, and the
// tests wait until the window shows them. The change is posted rather than applied at once, so a
// test has to run the event loop, which Delivered does, before it looks at a strip. The trace is
// marked before the change, so the lines read afterwards tell whether the panel read the control
// again or wrote to it. The last test replaces the handle while a change is still in the queue,
// and expects neither movement nor traffic.
class MixerFollow : public MixerWindowTest {
 protected:
  /// Lets the posted change reach the window; true once `done` holds (2 s at most).
  template <typename Done>
  static bool Delivered(Done done) {
    // qWait runs the event loop in short slices, so the posted change is handled here. A plain
    // sleep would let the time pass without delivering it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!done() && std::chrono::steady_clock::now() < deadline) QTest::qWait(5);
    // Asked once more after the loop, so a change that arrives in the last slice still counts.
    return done();
  }

  std::string GetLine(std::uint32_t controlId, const std::string& value) {
    return "mixer.get\t" + std::to_string(controlId) + "\t1\t0\t" + value;
  }
};

TEST_F(MixerFollow, ALevelSetElsewhereMovesItsStripAndIsOnlyRead) {
  struct Case {
    std::uint32_t lineType;
    std::uint32_t controlType;
  };
  // Three volumes and one tone control, as bass is reached through its own accessor and not by
  // line type.
  const Case cases[] = {
      {MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERCONTROL_CONTROLTYPE_VOLUME},
      {MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, MIXERCONTROL_CONTROLTYPE_VOLUME},
      {MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC, MIXERCONTROL_CONTROLTYPE_VOLUME},
      {MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERCONTROL_CONTROLTYPE_BASS},
  };
  mixer::MixerPanel& p = Start("sim");
  for (const Case& c : cases) {
    const std::uint32_t id = ControlId(c.lineType, c.controlType);
    trace.mark();
    ASSERT_TRUE(Mixer().changeFromOutside(id, {13106, 13106}));
    const mixer::MixerPanel::Strip& strip =
        c.controlType == MIXERCONTROL_CONTROLTYPE_BASS ? p.bass() : p.strip(c.lineType);
    Slider* fader = strip.fader;
    // The fader has its minimum at the top, so it stands at 65535 less the level: 65535 - 13106 =
    // 52429.
    EXPECT_TRUE(Delivered([&] { return fader->value() == 65535 - 13106; })) << fader->objectName().toStdString();
    EXPECT_EQ(strip.readout->text(), "2");
    // One read of that control: no write, so no Scroll ran.
    EXPECT_EQ(trace.mixerLines(), std::vector<std::string>{GetLine(id, "13106")});
  }
}

TEST_F(MixerFollow, AMuteSwitchedElsewhereSelectsItsButtonWithoutAWrite) {
  mixer::MixerPanel& p = Start("sim");
  const std::uint32_t masterMute = ControlId(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERCONTROL_CONTROLTYPE_MUTE);
  const std::uint32_t waveMute = ControlId(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, MIXERCONTROL_CONTROLTYPE_MUTE);
  // The starting state must be Unmute, or the switch to Mute below would prove nothing.
  ASSERT_TRUE(p.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).unmute->isChecked());  // master "Unmute"
  trace.mark();

  ASSERT_TRUE(Mixer().changeFromOutside(masterMute, {1, 1}));
  EXPECT_TRUE(Delivered([&] { return p.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).mute->isChecked(); }));
  EXPECT_FALSE(p.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).unmute->isChecked());
  ASSERT_TRUE(Mixer().changeFromOutside(waveMute, {1, 1}));
  EXPECT_TRUE(Delivered([&] { return p.strip(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT).mute->isChecked(); }));
  ASSERT_TRUE(Mixer().changeFromOutside(masterMute, {0, 0}));
  EXPECT_TRUE(Delivered([&] { return p.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).unmute->isChecked(); }));

  // rfind with position 0 can match at the start alone, so it gives 0 just for a line that begins
  // with mixer.set.
  for (const std::string& line : trace.mixerLines()) EXPECT_NE(line.rfind("mixer.set", 0), 0u) << line;
  EXPECT_EQ(ValuesOf(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERCONTROL_CONTROLTYPE_MUTE),
            (SimulatedMixer::Values{0, 0}));
}

TEST_F(MixerFollow, AChangeOfAHandleClosedSinceIsIgnored) {
  mixer::MixerPanel& p = Start("sim");
  const std::uint32_t id = ControlId(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERCONTROL_CONTROLTYPE_VOLUME);
  SimulatedMixer& old = Mixer();
  // Nothing runs the event loop between this line and the restart, so the change is still queued
  // when the old handle goes. Waiting here would deliver it to the handle it was meant for.
  ASSERT_TRUE(old.changeFromOutside(id, {0, 0}));  // posted, not yet delivered
  p.onMixerStartup();                              // a new handle reads every strip again
  const int shown = p.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).fader->value();
  trace.mark();
  // Delivered has no condition to wait for when nothing should happen, so a fixed wait gives the
  // stale change its chance to arrive.
  QTest::qWait(50);
  EXPECT_EQ(p.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).fader->value(), shown);
  EXPECT_TRUE(trace.mixerLines().empty());
}

}  // namespace
