// SPDX-License-Identifier: GPL-3.0-or-later
// The real program on a private PipeWire whose pipewire-pulse is stopped
// under it: Stop and Play as media keys send them, then EXIT. The disc plays
// on unheard with its position running, the user is told once, and the
// program ends at once rather than after the outputs that wait on the server.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/disc_image.h"
#include "support/pipewire_server.h"
#include "support/pulse_server.h"
#include "support/scoped_env.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"
#include "support/trace_file.h"
#include "support/x_session.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testkit::RunProcess;

constexpr auto kWait = 20s;

testkit::ProcessResult Mpris(const std::string& method) {
  return RunProcess({"gdbus", "call", "--session", "--dest", "org.mpris.MediaPlayer2.orvex_cd_mixer",
                     "--object-path", "/org/mpris/MediaPlayer2", "--method", method},
                    kWait);
}

// A property of the player as gdbus prints it ("(<int64 12345>,)"); empty when it cannot be read.
std::string Property(const std::string& name) {
  const testkit::ProcessResult got =
      RunProcess({"gdbus", "call", "--session", "--dest", "org.mpris.MediaPlayer2.orvex_cd_mixer", "--object-path",
                  "/org/mpris/MediaPlayer2", "--method", "org.freedesktop.DBus.Properties.Get",
                  "org.mpris.MediaPlayer2.Player", name},
                 kWait);
  return got.exitCode == 0 ? got.out : std::string();
}

// The player's position in microseconds; nullopt when it cannot be read.
std::optional<long long> Position() {
  const std::string got = Property("Position");
  const std::size_t at = got.find("int64 ");
  if (at == std::string::npos) return std::nullopt;
  return std::stoll(got.substr(at + 6));
}

std::string FileText(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool Heard(const testkit::PipeWireServer& server) {
  const testkit::ProcessResult list = server.pactl({"list", "sink-inputs"});
  return list.out.find("application.name = \"Orvex CD Player + Mixer\"") != std::string::npos;
}

// Asks the player to quit and waits for the program to end; the milliseconds
// that took, recorded as the test's exit_ms.
double QuitAndTimeTheExit(testkit::ChildProcess& orvex) {
  const auto quit = Clock::now();
  EXPECT_EQ(Mpris("org.mpris.MediaPlayer2.Quit").exitCode, 0);
  EXPECT_TRUE(testkit::WaitUntil(
      kWait, [&] { return orvex.exited().has_value(); }, {}, 10ms))
      << "the program did not end";
  const double exitMs = std::chrono::duration<double, std::milli>(Clock::now() - quit).count();
  ::testing::Test::RecordProperty("exit_ms", std::to_string(exitMs));
  return exitMs;
}

TEST(FrozenSoundServer, StopPlayAndExitNeverWaitForIt) {
  const std::string program = QCoreApplication::applicationDirPath().toStdString() + "/../orvex-cd-mixer";
  ASSERT_TRUE(QFile::exists(QString::fromStdString(program))) << program;
  testkit::PipeWireServer server("orvex_frozen");  // PULSE_SERVER points at it while it runs
  ASSERT_TRUE(server.ok()) << server.error() << "\n" << server.log();
  testkit::DiscImages images;
  ASSERT_TRUE(images.ok()) << images.error();
  testkit::SessionBus bus;
  ASSERT_TRUE(bus.ok()) << bus.error();
  testkit::XSession x(true);
  ASSERT_TRUE(x.ok()) << x.error();
  testkit::TempDir logs("orvex-frozen");
  ASSERT_TRUE(logs.ok()) << logs.error();
  const std::string log = logs.path("orvex.log");
  testkit::EnvStack env;
  env.set("XDG_RUNTIME_DIR", bus.runtimeDir());
  env.set("DISPLAY", x.display());
  env.set("QT_QPA_PLATFORM", "xcb");
  env.set("ORVEX_CDAUDIO", images.tones().cue);
  env.set("ORVEX_MIXER", "sim");  // the sound output alone on the server
  env.set("ORVEX_PCM", std::nullopt);

  testkit::ChildProcess orvex;
  std::string error;
  ASSERT_TRUE(orvex.start(testkit::EndingWithThisThread({program}), {.env = {}, .logPath = log}, error)) << error;
  ASSERT_TRUE(testkit::WaitUntil(
      kWait, [] { return Property("CanPlay").find("true") != std::string::npos; }, {}, 100ms))
      << "the player did not come on the bus with a disc";
  ASSERT_EQ(Mpris("org.mpris.MediaPlayer2.Player.Play").exitCode, 0);
  ASSERT_TRUE(testkit::WaitUntil(
      kWait, [&] { return Heard(server); }, {}, 50ms))
      << "never heard; the program said:\n"
      << FileText(log);

  const testkit::FrozenProcess frozen(server.serverPid());
  ASSERT_TRUE(frozen.ok());
  for (const char* method : {"Stop", "Play"}) {
    const testkit::ProcessResult call = Mpris(std::string("org.mpris.MediaPlayer2.Player.") + method);
    EXPECT_EQ(call.exitCode, 0) << method << ": " << call.err;
  }
  // Unheard, the position runs: the first open gives up on the silent
  // server within its bound, the disc plays on without it.
  const std::optional<long long> first = Position();
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(testkit::WaitUntil(
      6s, [&] { return Position().value_or(0) >= *first + 1500000; }, {}, 100ms))
      << "the position stood at " << Position().value_or(-1);

  const double exitMs = QuitAndTimeTheExit(orvex);
  // Nothing is left for the exit to wait on (a wait of its own is bounded
  // at 5 s): a player still on the server would show here.
  EXPECT_LT(exitMs, 3000);

  const std::string text = FileText(log);
  std::size_t told = 0;
  for (std::size_t at = 0; (at = text.find("orvex: no sound", at)) != std::string::npos; ++at) ++told;
  EXPECT_EQ(told, 1u) << text;
  EXPECT_EQ(text.find("ALSA lib"), std::string::npos) << text;
}

// The mixer on ALSA "default", which a desktop's alsa-lib takes through its
// pulse plugin to the same server, frozen before the program starts or while
// it runs. The window comes up, a fader move and the calls that follow are
// answered, and EXIT ends without waiting on the server.
struct MixerFreeze {
  const char* name;
  bool beforeStart;
};

class FrozenMixerServer : public ::testing::TestWithParam<MixerFreeze> {};

// The program's visible windows on the display: its main window and any box
// it shows, which carries the same title.
std::vector<std::string> ProgramWindows() {
  const testkit::ProcessResult found =
      RunProcess({"xdotool", "search", "--onlyvisible", "--name", "^Orvex CD Player \\+ Mixer$"}, kWait);
  std::vector<std::string> windows;
  if (found.exitCode != 0) return windows;
  std::istringstream lines(found.out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) windows.push_back(line);
  return windows;
}

bool IsMainWindow(const std::string& window) {
  const testkit::ProcessResult info = RunProcess({"xwininfo", "-id", window}, kWait);
  return info.exitCode == 0 && info.out.find("Width: 677") != std::string::npos;
}

TEST_P(FrozenMixerServer, NeitherTheWindowNorTheExitWaitsForIt) {
  const MixerFreeze freeze = GetParam();
  const std::string program = QCoreApplication::applicationDirPath().toStdString() + "/../orvex-cd-mixer";
  ASSERT_TRUE(QFile::exists(QString::fromStdString(program))) << program;
  testkit::PulseServer server("orvex_frozen_mixer");  // PULSE_SERVER points at it while it runs
  ASSERT_TRUE(server.ok()) << server.error();
  testkit::SessionBus bus;
  ASSERT_TRUE(bus.ok()) << bus.error();
  testkit::XSession x(false);
  ASSERT_TRUE(x.ok()) << x.error();
  testkit::TempDir logs("orvex-frozen-mixer");
  ASSERT_TRUE(logs.ok()) << logs.error();
  testkit::TraceFile trace;
  const std::string log = logs.path("orvex.log");
  testkit::EnvStack env;
  env.set("XDG_RUNTIME_DIR", bus.runtimeDir());
  env.set("DISPLAY", x.display());
  env.set("QT_QPA_PLATFORM", "xcb");
  env.set("ORVEX_CDAUDIO", "sim:disc=04:13:22,03:20:45");  // the mixer alone on the server
  env.set("ORVEX_MIXER", std::nullopt);
  env.set("ORVEX_PCM", std::nullopt);
  env.set("ORVEX_TRACE", trace.path());

  std::optional<testkit::FrozenProcess> frozen;
  const auto freezeServer = [&] {
    frozen.emplace(server.serverPid());
    ASSERT_TRUE(frozen->ok());
  };
  if (freeze.beforeStart) {
    ASSERT_NO_FATAL_FAILURE(freezeServer());
  }

  testkit::ChildProcess orvex;
  std::string error;
  const auto started = Clock::now();
  ASSERT_TRUE(orvex.start(testkit::EndingWithThisThread({program}), {.env = {}, .logPath = log}, error)) << error;
  const auto since = [](Clock::time_point t) {
    return std::to_string(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
  };
  if (freeze.beforeStart) {
    // The mixer cannot open in time: the start-up tells the user before the
    // window shows, and the user closes the box.
    std::string box;
    ASSERT_TRUE(testkit::WaitUntil(
        kWait,
        [&] {
          const std::vector<std::string> windows = ProgramWindows();
          if (!windows.empty()) box = windows.front();
          return !box.empty();
        },
        [&] { return orvex.exited().has_value(); }, 50ms))
        << "no box; the program said:\n"
        << FileText(log);
    RecordProperty("box_ms", since(started));
    EXPECT_FALSE(IsMainWindow(box));
    ASSERT_EQ(RunProcess({"xdotool", "windowfocus", "--sync", box, "key", "Return"}, kWait).exitCode, 0);
  }
  std::string window;
  ASSERT_TRUE(testkit::WaitUntil(
      kWait,
      [&] {
        for (const std::string& w : ProgramWindows())
          if (IsMainWindow(w)) window = w;
        return !window.empty();
      },
      [&] { return orvex.exited().has_value(); }, 50ms))
      << "no window; the program said:\n"
      << FileText(log);
  RecordProperty("window_ms", since(started));
  ASSERT_TRUE(testkit::WaitUntil(
      kWait, [] { return Property("CanPlay").find("true") != std::string::npos; }, {}, 50ms))
      << "the player did not come on the bus, or a box is still up";
  if (!freeze.beforeStart) {
    ASSERT_NO_FATAL_FAILURE(freezeServer());
  }

  // The master fader (its middle, in pixels) takes the focus, then a key moves it.
  trace.mark();
  ASSERT_EQ(RunProcess({"xdotool", "mousemove", "--window", window, "167", "188", "click", "1"}, kWait).exitCode,
            0);
  ASSERT_EQ(RunProcess({"xdotool", "key", "--window", window, "Prior"}, kWait).exitCode, 0);
  const auto moved = Clock::now();
  // Frozen before the start, the mixer never opened and a move writes nothing;
  // opened, the write is handed to the mixer's thread, which the server holds.
  if (!freeze.beforeStart) {
    EXPECT_TRUE(testkit::WaitUntil(
        kWait, [&] { return !trace.linesOf("mixer.set").empty(); }, {}, 10ms))
        << "the fader move never reached the mixer";
  }
  // The window's thread answers the bus: it waits on nothing the move began.
  EXPECT_NE(Property("PlaybackStatus"), "");
  RecordProperty("move_answered_ms", since(moved));

  const double exitMs = QuitAndTimeTheExit(orvex);
  // The exit leaves a write stuck on the server to its thread after a short wait.
  EXPECT_LT(exitMs, 1000);
  EXPECT_EQ(FileText(log).find("ALSA lib"), std::string::npos) << FileText(log);
}

INSTANTIATE_TEST_SUITE_P(Mixer, FrozenMixerServer,
                         ::testing::Values(MixerFreeze{"BeforeStart", true}, MixerFreeze{"WhileRunning", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
