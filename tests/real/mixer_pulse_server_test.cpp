// SPDX-License-Identifier: GPL-3.0-or-later
// The private sound server the real mixer and CD tests stand on.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <numbers>
#include <optional>
#include <thread>

#include "support/child_process.h"
#include "support/pulse_server.h"
#include "support/scoped_env.h"
#include "support/signal_measure.h"
#include "support/sink_recording.h"

using namespace std::chrono_literals;
using testkit::Channel;
using testkit::PulseServer;
using testkit::RunProcess;

namespace {

// Gives an unset variable a text of its own, so that a check can tell it from an empty one and no
// string is built from a null pointer.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "<unset>";
}

// Plays interleaved stereo s16 samples into the server's sink; returns when done.
void Play(const PulseServer& server, const std::vector<std::int16_t>& samples, const std::string& path) {
  // The unnamed stream closes at the end of this statement, so the whole file is on disk before
  // pacat opens it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(samples.data()),
             static_cast<std::streamsize>(samples.size() * sizeof(std::int16_t)));
  auto r = RunProcess({"pacat", "--server=" + server.address(), "--raw", "--format=s16le", "--rate=44100",
                       "--channels=2", "-d", server.sinkName(), path},
                      10s);
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

// Amplitudes are peak values in sample units and must stay within 32767, or the cast to 16 bits no
// longer holds them. Each frame adds left, then right, the order Play expects.
std::vector<std::int16_t> Tone(double hz, double leftAmp, double rightAmp, double seconds) {
  std::vector<std::int16_t> s;
  const int frames = static_cast<int>(seconds * PulseServer::kSampleRate);
  for (int i = 0; i < frames; ++i) {
    const double v = std::sin(2 * std::numbers::pi * hz * i / PulseServer::kSampleRate);
    s.push_back(static_cast<std::int16_t>(std::lround(v * leftAmp)));
    s.push_back(static_cast<std::int16_t>(std::lround(v * rightAmp)));
  }
  return s;
}

}  // namespace

TEST(PulseServer, PointsClientsAtItselfAndRestoresTheEnvironment) {
  // Declared first and so ended last: the test runs from a known unset state whatever the caller's
  // environment holds. The optional lets the second value end earlier, by hand.
  const testkit::ScopedEnv none("PULSE_SERVER", std::nullopt);
  std::optional<testkit::ScopedEnv> user(std::in_place, "PULSE_SERVER", "unix:/nonexistent/user-server");
  std::string address;
  {
    PulseServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    // Copied out because the address is still needed after the server is destroyed.
    address = server.address();
    EXPECT_EQ(Env("PULSE_SERVER"), address);
    auto info = server.pactl({"info"});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_NE(info.out.find("Default Sink: orvex_test"), std::string::npos) << info.out;
  }
  EXPECT_EQ(Env("PULSE_SERVER"), "unix:/nonexistent/user-server");
  // Back to unset, so the second server below has to restore the absence of a value, not a string.
  user.reset();
  // Gone with its runtime directory: nothing answers on the old socket.
  auto after = RunProcess({"pactl", "--server=" + address, "info"}, 5s);
  EXPECT_NE(after.exitCode, 0);
  // The client has to fail by itself; running into the 5 s limit would not show that the socket is
  // dead.
  EXPECT_FALSE(after.timedOut);
  {
    PulseServer server;
    ASSERT_TRUE(server.ok()) << server.error();
  }
  EXPECT_EQ(Env("PULSE_SERVER"), "<unset>");
}

TEST(PulseServer, EndsWithTheThreadThatStartedIt) {
  // What keeps a crashed test process from leaving its server running.
  std::unique_ptr<PulseServer> server;
  // The object outlives the thread that made it, so its destructor has not run and only the
  // thread's end can stop the server.
  std::thread([&] { server = std::make_unique<PulseServer>("orvex_orphan"); }).join();
  ASSERT_TRUE(server->ok()) << server->error();
  const std::string address = server->address();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  bool answered = true;
  // The deadline is checked between queries, so a last one may run up to 2 s past it.
  while (answered && std::chrono::steady_clock::now() < deadline)
    answered = RunProcess({"pactl", "--server=" + address, "info"}, 2s).exitCode == 0;
  EXPECT_FALSE(answered) << "the server outlived its thread";
}

TEST(PulseServer, SinkVolumeAndMuteRoundTrip) {
  PulseServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  struct Case {
    std::uint32_t left, right;
  };
  // Unequal pairs reveal swapped channels, and 1 and 65535 reveal any rounding to whole percents.
  const Case cases[] = {{65536, 65536}, {0, 0}, {32768, 16384}, {1, 65535}};
  for (const Case& c : cases) {
    ASSERT_TRUE(server.setSinkVolume(c.left, c.right));
    auto v = server.sinkVolume();
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->left, c.left);
    EXPECT_EQ(v->right, c.right);
  }
  // Three steps switch the mute both on and off, whichever state the sink starts in.
  for (bool muted : {true, false, true}) {
    ASSERT_TRUE(server.setSinkMuted(muted));
    EXPECT_EQ(server.sinkMuted(), std::optional<bool>(muted));
  }
}

TEST(PulseServer, RecordsTheSinkMonitor) {
  PulseServer server;
  ASSERT_TRUE(server.ok()) << server.error();

  auto silence = testkit::RecordSink(server, 200ms);
  // 200 ms at 44100 Hz is 8820 frames, or 17640 samples for two channels.
  ASSERT_EQ(silence.size(), 200u * 44100 / 1000 * 2);
  EXPECT_LT(testkit::Rms(silence), 1.0);

  struct Case {
    double hz, left, right;
  };
  const Case cases[] = {{440, 8000, 8000}, {1000, 12000, 3000}, {3150, 2000, 16000}};
  for (const Case& c : cases) {
    // Recording starts before playback so that the tone's beginning is not missed.
    testkit::Recording recording(server);
    ASSERT_TRUE(recording.ok()) << recording.error();
    const std::string path = "/tmp/orvex-tone-" + std::to_string(::getpid()) + ".raw";
    Play(server, Tone(c.hz, c.left, c.right, 1.0), path);
    std::remove(path.c_str());
    // pacat returns once the server has the tone; it is heard a little later.
    ASSERT_TRUE(recording.waitForFrames(44100 * 3 / 2, 5s));
    // At least 1.5 s was recorded for a 1 s tone, and the silence left in would pull the levels
    // below down.
    auto got = testkit::AudiblePart(recording.samples());
    ASSERT_GT(got.size(), 2u * 44100 * 4 / 10) << "less than 0.4 s of the tone recorded";
    EXPECT_NEAR(testkit::DominantFrequency(got, 44100, Channel::Left), c.hz, 3) << c.hz;
    EXPECT_NEAR(testkit::DominantFrequency(got, 44100, Channel::Right), c.hz, 3) << c.hz;
    // A sine's RMS is its peak over the square root of 2: 8000 gives about 5657, with 240 allowed
    // either way.
    EXPECT_NEAR(testkit::Rms(got, Channel::Left), c.left / std::sqrt(2.0), c.left * 0.03);
    EXPECT_NEAR(testkit::Rms(got, Channel::Right), c.right / std::sqrt(2.0), c.right * 0.03);
  }
}
