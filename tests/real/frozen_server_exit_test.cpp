// SPDX-License-Identifier: GPL-3.0-or-later
// The real program on a private PipeWire whose pipewire-pulse is stopped
// under it: Stop and Play as media keys send them, then EXIT. The disc plays
// on unheard with its position running, the user is told once, and the
// program ends at once rather than after the outputs that wait on the server.
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QFile>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "support/child_process.h"
#include "support/disc_image.h"
#include "support/pipewire_server.h"
#include "support/scoped_env.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"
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

  const pid_t pid = server.serverPid();
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{pid};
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

  const auto t0 = Clock::now();
  EXPECT_EQ(Mpris("org.mpris.MediaPlayer2.Quit").exitCode, 0);
  EXPECT_TRUE(testkit::WaitUntil(
      kWait, [&] { return orvex.exited().has_value(); }, {}, 10ms))
      << "the program did not end";
  const double exitMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  RecordProperty("exit_ms", std::to_string(exitMs));
  // Nothing is left for the exit to wait on (a wait of its own is bounded
  // at 5 s): a player still on the server would show here.
  EXPECT_LT(exitMs, 3000);

  const std::string text = FileText(log);
  std::size_t told = 0;
  for (std::size_t at = 0; (at = text.find("orvex: no sound", at)) != std::string::npos; ++at) ++told;
  EXPECT_EQ(told, 1u) << text;
  EXPECT_EQ(text.find("ALSA lib"), std::string::npos) << text;
}

}  // namespace
