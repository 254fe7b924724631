// SPDX-License-Identifier: GPL-3.0-or-later
// The real window's mixer panel on ALSA device "pulse", against a private
// PulseAudio server whose null sink pactl reads back.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>

#include "app/main_window.h"
#include "mixer/mixer_panel.h"
#include "platform/mixer/mixer_api.h"
#include "platform/mixer/mixer_device_factory.h"
#include "platform/playback/software_cd_line.h"
#include "platform/ui/slider.h"
#include "support/cd_window.h"
#include "support/child_process.h"
#include "support/pulse_server.h"

using platform::ui::Slider;
using testkit::PulseServer;

namespace {

class MixerOnPulse : public testkit::CdWindowTest {
 protected:
  void SetUp() override {
    CdWindowTest::SetUp();
    ASSERT_TRUE(server_.ok()) << server_.error();
    SetEnv("ORVEX_MIXER", "pulse");
    cd().setVolume(65535, 65535);
    cd().setMuted(false);
  }
  void TearDown() override {
    CdWindowTest::TearDown();
    cd().setVolume(65535, 65535);
    cd().setMuted(false);
  }

  static platform::playback::SoftwareCdLine& cd() { return platform::playback::SoftwareCdLine::Instance(); }
  mixer::MixerPanel& panel() { return *form->mixerPanel; }

  /// The user puts a fader at `value` with one key press from beside it.
  static void UserMoves(Slider* slider, int value) {
    const bool up = value + slider->singleStep() <= slider->maximum();
    slider->setValue(up ? value + slider->singleStep() : value - slider->singleStep());
    slider->setFocus();
    const bool vertical = slider->orientation() == Qt::Vertical;
    // Vertical faders have their minimum at the top.
    QTest::keyClick(slider,
                    up ? (vertical ? Qt::Key_Up : Qt::Key_Left) : (vertical ? Qt::Key_Down : Qt::Key_Right));
    ASSERT_EQ(slider->value(), value);
  }

  // The mixer writes from a thread of its own: what the sink holds once
  // `done` says the write arrived, or what it holds after 2 s.
  template <typename Value>
  static std::optional<Value> Once(const std::function<std::optional<Value>()>& read,
                                   const std::function<bool(const Value&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::optional<Value> got = read();
    while (!(got && done(*got)) && std::chrono::steady_clock::now() < deadline) {
      QTest::qWait(10);
      got = read();
    }
    return got;
  }
  std::optional<testkit::SinkVolume> SinkVolumeOnce(std::uint32_t left, std::uint32_t right) {
    return Once<testkit::SinkVolume>(
        [this] { return server_.sinkVolume(); },
        [&](const testkit::SinkVolume& v) { return v.left == left && v.right == right; });
  }
  std::optional<bool> SinkMutedOnce(bool muted) {
    return Once<bool>([this] { return server_.sinkMuted(); }, [&](bool m) { return m == muted; });
  }

  PulseServer server_;
};

}  // namespace

TEST_F(MixerOnPulse, StartUpReadsTheSinkVolumeIntoTheMasterStrip) {
  struct Case {
    std::uint32_t sink;  // raw PulseAudio volume, 65536 = 100 %
    const char* readOut;
    int fader;
  };
  const Case cases[] = {
      {32768, "5", 32767}, {65536, "10", 0},   {13107, "2", 52428},
      {0, "0", 65535},     {6554, "1", 58981}, {98304, "10", 0},  // 150 %: above the fader's range
  };
  bool first = true;
  for (const Case& c : cases) {
    ASSERT_TRUE(server_.setSinkVolume(c.sink, c.sink));
    if (first) {
      Start("sim:");  // Load runs the mixer start-up last
      first = false;
    } else {
      form->onMixerStartup();  // the same start-up again, on a fresh mixer handle
    }
    EXPECT_EQ(panel().strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).readout->text(), c.readOut) << c.sink;
    EXPECT_EQ(panel().strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).fader->value(), c.fader) << c.sink;
  }
  EXPECT_TRUE(messages.empty()) << messages.front().title << ": " << messages.front().text;
}

TEST_F(MixerOnPulse, StartUpShowsWhetherTheSinkIsMuted) {
  ASSERT_TRUE(server_.setSinkMuted(true));
  Start("sim:");
  EXPECT_TRUE(panel().strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).mute->isChecked());
  EXPECT_FALSE(panel().strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).unmute->isChecked());
  ASSERT_TRUE(server_.setSinkMuted(false));
  form->onMixerStartup();  // the same start-up again, on a fresh mixer handle
  EXPECT_TRUE(panel().strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).unmute->isChecked());
  EXPECT_TRUE(trace.linesOf("mixer.set").empty());
}

TEST_F(MixerOnPulse, LinesTheDeviceLacksKeepTheirDesignValues) {
  cd().setVolume(20000, 20000);  // the CD audio line is the player's own gain
  ASSERT_TRUE(server_.setSinkVolume(65536, 65536));
  Start("sim:");
  mixer::MixerPanel& p = panel();
  EXPECT_EQ(p.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).readout->text(), "10");
  EXPECT_EQ(p.strip(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC).readout->text(), "3");
  EXPECT_EQ(p.strip(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC).fader->value(), 45535);
  const struct {
    const char* strip;
    const mixer::MixerPanel::Strip& shown;
  } lacking[] = {
      {"wave out", p.strip(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT)},
      {"microphone", p.strip(MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE)},
      {"auxiliary", p.strip(MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY)},
      {"telephone", p.strip(MIXERLINE_COMPONENTTYPE_SRC_TELEPHONE)},
      {"synthesizer", p.strip(MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER)},
      {"PC speaker", p.strip(MIXERLINE_COMPONENTTYPE_SRC_PCSPEAKER)},
      {"digital", p.strip(MIXERLINE_COMPONENTTYPE_SRC_DIGITAL)},
      {"line in", p.strip(MIXERLINE_COMPONENTTYPE_SRC_LINE)},
      {"bass", p.bass()},
      {"treble", p.treble()},
  };
  for (const auto& strip : lacking) {
    EXPECT_EQ(strip.shown.readout->text(), "32768") << strip.strip;
    EXPECT_EQ(strip.shown.fader->value(), 32768) << strip.strip;
  }
  EXPECT_TRUE(messages.empty());
}

TEST_F(MixerOnPulse, MovingTheMasterFaderSetsTheSinkVolume) {
  ASSERT_TRUE(server_.setSinkVolume(32768, 32768));
  Start("sim:");
  struct Case {
    int fader;
    const char* readOut;
    std::uint32_t sink;
  };
  const Case cases[] = {
      {0, "10", 65536}, {65535, "0", 0}, {32767, "5", 32769}, {45535, "3", 20000}, {200, "9", 65336},
  };
  for (const Case& c : cases) {
    UserMoves(panel().strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).fader, c.fader);
    EXPECT_EQ(panel().strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).readout->text(), c.readOut) << c.fader;
    auto sink = SinkVolumeOnce(c.sink, c.sink);
    ASSERT_TRUE(sink.has_value());
    EXPECT_EQ(sink->left, c.sink) << c.fader;
    EXPECT_EQ(sink->right, c.sink) << c.fader;
  }
}

// As the program starts: the device opened ahead on a thread of its own, on
// "default" through alsa-lib's sound-server hook, then read and written from
// the window's thread.
TEST_F(MixerOnPulse, AMixerOpenedAheadReadsAndWritesTheSink) {
  SetEnv("ORVEX_MIXER", "default");
  ASSERT_TRUE(server_.setSinkVolume(32768, 32768));
  mixerBeginOpen(0);
  Start("sim:");
  EXPECT_EQ(panel().strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).readout->text(), "5");
  EXPECT_EQ(panel().strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).fader->value(), 32767);
  UserMoves(panel().strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).fader, 0);
  const auto sink = SinkVolumeOnce(65536, 65536);
  ASSERT_TRUE(sink.has_value());
  EXPECT_EQ(sink->left, 65536u);
  EXPECT_EQ(sink->right, 65536u);
  EXPECT_TRUE(messages.empty());
}

// The server frozen as the program starts: the open ahead hangs on it, yet
// the window comes up once the wait's bound is past, saying the mixer did not
// open; the retry, once the server answers again, opens anew, and the late
// device is freed.
TEST_F(MixerOnPulse, AServerFrozenAtStartUpHoldsTheWindowNoLongerThanTheOpensBound) {
  SetEnv("ORVEX_MIXER", "default");
  ASSERT_TRUE(server_.setSinkVolume(32768, 32768));
  ASSERT_EQ(::kill(server_.serverPid(), SIGSTOP), 0);
  mixerBeginOpen(0);
  const auto before = std::chrono::steady_clock::now();
  testing::internal::CaptureStderr();
  Start("sim:");
  const std::string err = testing::internal::GetCapturedStderr();
  const auto held = std::chrono::steady_clock::now() - before;
  ASSERT_EQ(::kill(server_.serverPid(), SIGCONT), 0);
  EXPECT_GE(held, platform::mixer::kOpenAheadWait);
  // Generous: libpulse itself gives up on a silent server only after 30 s.
  EXPECT_LT(held, platform::mixer::kOpenAheadWait + std::chrono::seconds(5));
  EXPECT_NE(err.find("ORVEX_MIXER=default: the mixer device did not answer within"), std::string::npos) << err;
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages.front().text.startsWith("Couldn't open the mixer")) << messages.front().text;

  form->onMixerStartup();
  EXPECT_EQ(messages.size(), 1u) << messages.back().text;
  EXPECT_EQ(panel().strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).readout->text(), "5");

  // The late device, freed on the thread that opened it, lets its connection go.
  const auto alsaClients = [this] {
    const std::string listed = server_.pactl({"list", "clients"}).out;
    int count = 0;
    for (std::size_t at = listed.find("ALSA plug-in"); at != std::string::npos;
         at = listed.find("ALSA plug-in", at + 1))
      ++count;
    return count;
  };
  EXPECT_TRUE(testkit::WaitUntil(std::chrono::seconds(5), [&] { return alsaClients() == 1; }))
      << alsaClients() << " connections, not the retry's device alone";
}

TEST_F(MixerOnPulse, TheBalanceSliderSetsLeftAndRightApart) {
  ASSERT_TRUE(server_.setSinkVolume(65536, 65536));
  Start("sim:");
  struct Case {
    int balance;
    std::uint32_t left, right;  // sink volumes
  };
  // Around the master at the top: the louder side stays at full, 65536 at the sink.
  const Case cases[] = {
      {-32767, 65536, 0}, {10000, 45536, 65536}, {1, 65534, 65536}, {32767, 0, 65536}, {0, 65536, 65536},
  };
  for (const Case& c : cases) {
    UserMoves(panel().balanceSlider, c.balance);
    auto sink = SinkVolumeOnce(c.left, c.right);
    ASSERT_TRUE(sink.has_value());
    EXPECT_EQ(sink->left, c.left) << c.balance;
    EXPECT_EQ(sink->right, c.right) << c.balance;
  }
  EXPECT_EQ(panel().strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).readout->text(), "10")
      << "the master strip stays where it was";
}

TEST_F(MixerOnPulse, MuteAndUnmuteSwitchTheSink) {
  Start("sim:");
  mixer::MixerPanel& p = panel();
  struct Step {
    QPushButton* button;
    bool sinkMuted;
    bool cdMuted;
  };
  const Step steps[] = {
      {p.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).mute, true, false},
      {p.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).unmute, false, false},  // master "Mute", "Unmute"
      {p.strip(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC).mute, false, true},
      {p.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).mute, true, true},  // CD audio "Mute": the player's line only
      {p.strip(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC).unmute, true, false},
      {p.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).unmute, false, false},
  };
  for (const Step& s : steps) {
    QTest::mouseClick(s.button, Qt::LeftButton);
    EXPECT_EQ(SinkMutedOnce(s.sinkMuted), std::optional<bool>(s.sinkMuted)) << s.button->toolTip();
    EXPECT_EQ(cd().muted(), s.cdMuted) << s.button->toolTip();
  }
}

TEST_F(MixerOnPulse, TheMasterStripFollowsTheSinkSetElsewhereWithoutWritingBack) {
  ASSERT_TRUE(server_.setSinkVolume(65536, 65536));
  ASSERT_TRUE(server_.setSinkMuted(false));
  Start("sim:");
  mixer::MixerPanel& p = panel();
  ASSERT_EQ(p.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).readout->text(), "10");
  trace.mark();

  struct Step {
    std::uint32_t sink;  // raw PulseAudio volume set by pactl
    const char* readOut;
  };
  for (const Step& s : {Step{16384, "2"}, Step{49152, "7"}}) {
    const auto set = std::chrono::steady_clock::now();
    ASSERT_TRUE(server_.setSinkVolume(s.sink, s.sink));
    const auto done = [&] { return p.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).readout->text() == s.readOut; };
    while (!done() && std::chrono::steady_clock::now() - set < std::chrono::seconds(2)) QTest::qWait(5);
    EXPECT_TRUE(done()) << s.sink;
    // Generous: the aim is well inside 200 ms of the change on an idle machine.
    EXPECT_LT(std::chrono::steady_clock::now() - set, std::chrono::milliseconds(1000)) << s.sink;
  }
  ASSERT_TRUE(server_.setSinkMuted(true));
  const auto muted = std::chrono::steady_clock::now();
  while (!p.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).mute->isChecked() &&
         std::chrono::steady_clock::now() - muted < std::chrono::seconds(2))
    QTest::qWait(5);
  EXPECT_TRUE(p.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).mute->isChecked()) << "master Mute";

  QTest::qWait(100);  // whatever echo there would be
  EXPECT_TRUE(trace.linesOf("mixer.set").empty());
  EXPECT_FALSE(trace.linesOf("mixer.get").empty());
  EXPECT_EQ(server_.sinkVolume()->left, 49152u) << "nothing written back";
}

TEST_F(MixerOnPulse, AFrozenServerNeverHoldsAFaderMoveAndGetsTheLevelOnceItAnswers) {
  ASSERT_TRUE(server_.setSinkVolume(65536, 65536));
  Start("sim:");
  ASSERT_EQ(::kill(server_.serverPid(), SIGSTOP), 0);
  const auto before = std::chrono::steady_clock::now();
  for (int fader : {10000, 20000, 30000, 32767})
    UserMoves(panel().strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).fader, fader);
  const auto held = std::chrono::steady_clock::now() - before;
  ASSERT_EQ(::kill(server_.serverPid(), SIGCONT), 0);
  EXPECT_LT(held, std::chrono::milliseconds(500)) << "four moves on a frozen server";
  EXPECT_EQ(panel().strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).readout->text(), "5");
  // Only the latest level matters once the server answers again.
  const auto sink = SinkVolumeOnce(32769, 32769);
  ASSERT_TRUE(sink.has_value());
  EXPECT_EQ(sink->left, 32769u);
}
