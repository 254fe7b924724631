// SPDX-License-Identifier: GPL-3.0-or-later
// The real program as a screen reader and a voice-control user meet it: on a
// private session bus with an AT-SPI bus, under Xvfb, worked through pyatspi.
// What the tool does must reach the devices as the user's own moves and
// clicks do, and what it reads must be what the window shows.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTest>
#include <optional>
#include <string>
#include <vector>

#include "support/at_spi.h"
#include "support/child_process.h"
#include "support/disc_image.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"
#include "support/trace_file.h"
#include "support/x_session.h"

namespace {

using testkit::ProcessResult;

constexpr int kWaitMs = 10000;
constexpr const char* kApp = "orvex-cd-mixer";
constexpr std::uint32_t kWaveOut = 4104;       // MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT
constexpr std::uint32_t kVolume = 0x50030001;  // MIXERCONTROL_CONTROLTYPE_VOLUME
constexpr std::uint32_t kMute = 0x20010002;    // MIXERCONTROL_CONTROLTYPE_MUTE

/// Splits a tab-separated trace line.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t from = 0;
  for (std::size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
    fields.push_back(line.substr(from, tab - from));
  fields.push_back(line.substr(from));
  return fields;
}

/// The control the start-up found for `controlType` on the line of `lineType`, as the trace tells it.
std::string ControlIdInTrace(const std::vector<std::string>& lines, std::uint32_t lineType,
                             std::uint32_t controlType) {
  std::string lineId;
  for (const std::string& line : lines) {
    const std::vector<std::string> f = Fields(line);
    if (f.size() == 4 && f[0] == "mixer.line" && f[1] == std::to_string(lineType) && f[2] == "0") lineId = f[3];
    if (f.size() == 5 && f[0] == "mixer.controls" && !lineId.empty() && f[1] == lineId &&
        f[2] == std::to_string(controlType) && f[3] == "0")
      return f[4];
  }
  return {};
}

/// The values written to `controlId` since the trace's mark.
std::vector<std::string> WritesTo(const testkit::TraceFile& trace, const std::string& controlId) {
  std::vector<std::string> values;
  for (const std::string& line : trace.linesOf("mixer.set")) {
    const std::vector<std::string> f = Fields(line);
    if (f.size() == 5 && f[1] == controlId && f[3] == "0") values.push_back(f[4]);
  }
  return values;
}

class AtSpi : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok()) << dir_.error();
    ASSERT_TRUE(x_.ok()) << x_.error();
    ASSERT_TRUE(bus_.ok()) << bus_.error();
    atSpi_.emplace();
    ASSERT_TRUE(atSpi_->ok()) << atSpi_->error();

    const std::string program = QCoreApplication::applicationDirPath().toStdString() + "/../orvex-cd-mixer";
    ASSERT_TRUE(QFile::exists(QString::fromStdString(program))) << program;
    testkit::ChildProcess::Options options;
    options.logPath = dir_.path("program.log");
    options.env = {{"DISPLAY", x_.display()},
                   {"QT_QPA_PLATFORM", "xcb"},
                   {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"},
                   {"XDG_RUNTIME_DIR", bus_.runtimeDir()},
                   {"AT_SPI_BUS_ADDRESS", std::nullopt},
                   {"ORVEX_CDAUDIO", testkit::WriteTitledImage(dir_)},
                   {"ORVEX_MIXER", "sim"},
                   {"ORVEX_TRACE", trace_.path()}};
    std::string error;
    ASSERT_TRUE(program_.start({program}, options, error)) << error;
    // The first refresh pass sets the disc up; the mixer is read before it.
    ASSERT_TRUE(testkit::WaitUntil(
        std::chrono::milliseconds(kWaitMs),
        [&] {
          for (const testkit::MciLine& line : trace_.mciLines())
            if (line.command == "status cd mode") return true;
          return false;
        },
        [&] { return program_.exited().has_value(); }))
        << program_.log();
    const std::vector<std::string> startup = trace_.lines();
    waveVolume_ = ControlIdInTrace(startup, kWaveOut, kVolume);
    waveMute_ = ControlIdInTrace(startup, kWaveOut, kMute);
    ASSERT_FALSE(waveVolume_.empty());
    ASSERT_FALSE(waveMute_.empty());
  }
  void TearDown() override {
    // A client of the buses and the X server: it goes first.
    program_.stop();
  }

  /// What the client answers; a failure to answer fails the test.
  std::string Ask(const std::vector<std::string>& command) {
    const ProcessResult r = atSpi_->client(kApp, command);
    EXPECT_EQ(r.exitCode, 0) << command[0] << " " << command[1] << ": " << r.err << r.out;
    return r.out;
  }

  /// Waits (bounded) until the trace holds a write of `value` to `controlId` since its mark.
  bool Written(const std::string& controlId, const std::string& value) {
    return testkit::WaitUntil(std::chrono::milliseconds(kWaitMs), [&] {
      for (const std::string& v : WritesTo(trace_, controlId))
        if (v == value) return true;
      return false;
    });
  }

  testkit::TempDir dir_{"orvex-atspi-test"};
  testkit::XSession x_{false};
  testkit::SessionBus bus_;
  std::optional<testkit::AtSpiBus> atSpi_;
  testkit::TraceFile trace_;
  testkit::ChildProcess program_;
  std::string waveVolume_;
  std::string waveMute_;
};

TEST_F(AtSpi, AToolsMovesAndClicksReachTheMixerAsTheUsersDo) {
  // The loudness on the read-out's scale: the simulated mixer starts at 32768, "5".
  EXPECT_EQ(Ask({"value", "Wave volume"}), "5.0 0.0 10.0");
  EXPECT_EQ(Ask({"describe", "Wave volume"}), "5");

  trace_.mark();
  EXPECT_EQ(Ask({"set", "Wave volume", "7"}), "7.0");
  EXPECT_TRUE(Written(waveVolume_, "45871"));
  EXPECT_EQ(Ask({"describe", "Wave level"}), "7") << "the read-out";

  trace_.mark();
  EXPECT_EQ(Ask({"do", "Wave volume", "Increase"}), "done");
  EXPECT_TRUE(Written(waveVolume_, "52424")) << "Increase is louder";
  EXPECT_EQ(Ask({"value", "Wave volume"}), "8.0 0.0 10.0");
  EXPECT_EQ(Ask({"describe", "Wave level"}), "8");

  trace_.mark();
  EXPECT_EQ(Ask({"checked", "Wave mute"}), "false");
  EXPECT_EQ(Ask({"do", "Wave mute", "Toggle"}), "done");
  EXPECT_TRUE(Written(waveMute_, "1"));
  EXPECT_EQ(Ask({"checked", "Wave mute"}), "true");
  EXPECT_EQ(Ask({"checked", "Wave unmute"}), "false");
}

TEST_F(AtSpi, TrackButtonsAreDescribedByTheirTitles) {
  EXPECT_EQ(Ask({"describe", "Track 1"}), "Opening");
  EXPECT_EQ(Ask({"describe", "Track 2"}), "Duet \u2014 Guest Singer");
  EXPECT_EQ(Ask({"describe", "Track 3"}), "Closing");
}

TEST_F(AtSpi, AMiddleClickOnAFaderWritesTheMixerAndMovesItsReadout) {
  const std::optional<std::string> window = [&]() -> std::optional<std::string> {
    const ProcessResult r = testkit::RunProcess({"env", "DISPLAY=" + x_.display(), "xdotool", "search",
                                                 "--onlyvisible", "--name", "^Orvex CD Player \\+ Mixer$"});
    if (r.exitCode != 0 || r.out.empty()) return std::nullopt;
    return r.out.substr(0, r.out.find('\n'));
  }();
  ASSERT_TRUE(window.has_value());
  trace_.mark();
  // The Wave fader: frame at 5760, 1620 twips, the fader 30, 525 inside it
  // and 600 by 1230; near its top in pixels, with the jump-to-click button.
  const ProcessResult click = testkit::RunProcess(
      {"env", "DISPLAY=" + x_.display(), "xdotool", "mousemove", "--window", *window, "406", "150", "click", "2"});
  ASSERT_EQ(click.exitCode, 0) << click.err;
  ASSERT_TRUE(testkit::WaitUntil(std::chrono::milliseconds(kWaitMs), [&] {
    return !WritesTo(trace_, waveVolume_).empty();
  })) << "no write of the Wave volume";
  const std::vector<std::string> writes = WritesTo(trace_, waveVolume_);
  ASSERT_EQ(writes.size(), 1u);
  const int level = std::stoi(writes[0]);
  EXPECT_GT(level, 50000) << "the thumb jumped near the top";
  EXPECT_EQ(Ask({"describe", "Wave level"}), std::to_string(level / 6553));
}

}  // namespace
