// SPDX-License-Identifier: GPL-3.0-or-later
// The native sound-server output on real servers: a private PulseAudio and a
// private PipeWire (through pipewire-pulse), each with a null sink recorded
// back from its monitor.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <thread>

#include "heard_timing.h"
#include "platform/sound_output/pulse_output.h"
#include "support/child_process.h"
#include "support/pipewire_server.h"
#include "support/pulse_server.h"
#include "support/signal_measure.h"
#include "support/sink_keepalive.h"
#include "support/sink_recording.h"
#include "support/sound_servers.h"

namespace {

using platform::cd_drive::PulseOutput;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using cdtest::MsUntil;
constexpr int kRate = cdtest::kRecordRate;

// Writes a tone the way the player's writer does: sleeps until a chunk is
// free, then fills all the room there is.
class Feeder {
 public:
  explicit Feeder(PulseOutput& output, double hz = 440) : output_(output), hz_(hz) {
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }
  ~Feeder() { stop(); }
  void stop() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    output_.wake();
    thread_.join();
  }
  void setTone(double hz) { hz_.store(hz); }
  int wakeUps() const { return wakeUps_.load(); }
  std::int64_t written() const { return written_.load(); }
  bool failed() const { return failed_.load(); }

 private:
  void run(std::stop_token stop) {
    std::vector<std::int16_t> samples;
    while (!stop.stop_requested()) {
      const long room = output_.writableFrames();
      if (room < 0) {
        failed_.store(true);
        return;
      }
      if (room > 0) {
        samples.resize(static_cast<std::size_t>(room) * 2);
        for (long i = 0; i < room; ++i) {
          const auto v = static_cast<std::int16_t>(16000 * std::sin(phase_));
          samples[2 * i] = samples[2 * i + 1] = v;
          phase_ += 2 * std::numbers::pi * hz_.load() / kRate;
        }
        const long n = output_.write(samples.data(), static_cast<std::size_t>(room));
        if (n > 0) written_ += n;
        continue;
      }
      if (!output_.waitWritable(output_.chunkFrames(), 500ms)) {
        failed_.store(true);
        return;
      }
      ++wakeUps_;
    }
  }

  PulseOutput& output_;
  std::atomic<double> hz_;
  double phase_ = 0;
  std::atomic<int> wakeUps_{0};
  std::atomic<std::int64_t> written_{0};
  std::atomic<bool> failed_{false};
  std::jthread thread_;
};

using cdtest::FramesOf;

template <typename Server>
class PulseOutputTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = std::make_unique<testkit::AwakeServer<Server>>("orvex_native"); }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override { ASSERT_TRUE(server_->ready()); }
  static Server& server() { return server_->server(); }

  std::unique_ptr<PulseOutput> open(PulseOutput::Options options = {}) {
    options.server = server().address();
    // On two loaded cores PipeWire has taken over 2 s to set a stream up; the
    // program tries again, a test gets one open.
    options.answerWithin = 10s;
    auto output = std::make_unique<PulseOutput>(options);
    std::string error;
    EXPECT_TRUE(output->open(error)) << error;
    return output;
  }
  testkit::Recording record() { return testkit::Recording(server().address(), server().sinkName()); }

  static inline std::unique_ptr<testkit::AwakeServer<Server>> server_;
};

TYPED_TEST_SUITE(PulseOutputTest, testkit::SoundServers, testkit::SoundServerNames);

TYPED_TEST(PulseOutputTest, StreamShowsAsThisProgramsMusic) {
  auto output = this->open();
  const testkit::ProcessResult list = this->server().pactl({"list", "sink-inputs"});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  for (const char* expected : {"application.name = \"Orvex CD Player + Mixer\"",
                               "application.icon_name = \"orvex-cd-mixer\"", "media.role = \"music\""}) {
    EXPECT_NE(list.out.find(expected), std::string::npos) << expected << " in\n" << list.out;
  }
  EXPECT_NE(output->sinkInput(), PA_INVALID_INDEX);
}

TYPED_TEST(PulseOutputTest, LongQueueFewWakeUpsAndTheToneIsHeard) {
  auto output = this->open();
  testkit::Recording rec = this->record();
  ASSERT_TRUE(rec.ok()) << rec.error();
  const std::size_t before = FramesOf(rec);
  Feeder feeder(*output);
  ASSERT_TRUE(rec.waitForFrames(before + 4 * kRate, 8s));
  ASSERT_FALSE(feeder.failed());
  const auto heard = rec.samples();
  // First sound at the monitor soon after the first write.
  const double first = MsUntil(heard, before, [](double rms) { return rms > 1000; });
  ASSERT_GE(first, 0) << "no sound";
  EXPECT_LT(first, 250);
  EXPECT_NEAR(testkit::DominantFrequency(testkit::AudiblePart(heard)), 440, 5);
  // Steady state: at least a second queued, the writer up at most 4 times a second.
  const int wakes0 = feeder.wakeUps();
  std::this_thread::sleep_for(3s);
  EXPECT_LE(feeder.wakeUps() - wakes0, 12);
  const auto delay = output->delayFrames();
  ASSERT_TRUE(delay.has_value());
  EXPECT_GE(*delay, kRate * 9 / 10);
}

TYPED_TEST(PulseOutputTest, CorkVolumeMuteAndFlushAreHeardAtOnce) {
  auto output = this->open();
  testkit::Recording rec = this->record();
  ASSERT_TRUE(rec.ok()) << rec.error();
  Feeder feeder(*output);
  // The queue fills to a second and more; on a loaded machine that takes a while.
  ASSERT_TRUE(testkit::WaitUntil(10s, [&] { return output->delayFrames().value_or(0) >= kRate * 9 / 10; }))
      << "queued " << output->delayFrames().value_or(0) << " frames";
  ASSERT_TRUE(rec.waitForFrames(FramesOf(rec) + kRate / 2, 3s));
  auto s = rec.samples();
  const double full = testkit::Rms(std::vector<std::int16_t>(s.end() - kRate / 2, s.end()));
  ASSERT_GT(full, 5000);

  ASSERT_NO_FATAL_FAILURE(cdtest::ExpectLevelSteps(
      rec, full,
      {
          {"half", [&] { output->setLineVolume(32768, 32768, false); }, 0.45, 0.55, 100},
          {"full", [&] { output->setLineVolume(65535, 65535, false); }, 0.95, 1.05, 100},
          {"mute", [&] { output->setLineVolume(65535, 65535, true); }, 0, 0.01, 100},
          {"unmute", [&] { output->setLineVolume(65535, 65535, false); }, 0.95, 1.05, 100},
          {"cork", [&] { output->setPaused(true); }, 0, 0.01, 100},
          {"uncork", [&] { output->setPaused(false); }, 0.95, 1.05, 100},
      }));

  // Flush: the second of 440 Hz still queued is dropped, the new tone follows.
  feeder.setTone(880);
  const std::size_t at = FramesOf(rec);
  output->flush();
  ASSERT_TRUE(rec.waitForFrames(at + kRate, 3s));
  s = rec.samples();
  const std::size_t from = at + static_cast<std::size_t>(kRate * 0.2);
  const std::vector<std::int16_t> after(s.begin() + static_cast<std::ptrdiff_t>(2 * from),
                                        s.begin() + static_cast<std::ptrdiff_t>(2 * (from + kRate / 2)));
  EXPECT_NEAR(testkit::DominantFrequency(after), 880, 10) << "the queued tone played on";
}

TYPED_TEST(PulseOutputTest, FrozenServerNeverHoldsTheCaller) {
  auto output = this->open();
  Feeder feeder(*output);
  std::this_thread::sleep_for(500ms);
  const pid_t pid = this->server().serverPid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{pid};
  std::this_thread::sleep_for(200ms);
  const auto t0 = Clock::now();
  output->setPaused(true);
  output->setLineVolume(1000, 1000, true);
  output->flush();
  output->setPaused(false);
  output->delayFrames();
  EXPECT_LT(Clock::now() - t0, 50ms);
  // A new connection to the frozen server gives up within its bound.
  PulseOutput::Options bounded;
  bounded.server = this->server().address();
  bounded.answerWithin = 500ms;
  PulseOutput late(bounded);
  std::string error;
  const auto t1 = Clock::now();
  EXPECT_FALSE(late.open(error));
  EXPECT_LT(Clock::now() - t1, 1500ms);
  EXPECT_FALSE(error.empty());
  feeder.stop();
  const auto t2 = Clock::now();
  output.reset();  // closing while frozen
  EXPECT_LT(Clock::now() - t2, 200ms);
}

TEST(PulseOutputNoServer, OpenFailsAtOnceWithTheReason) {
  PulseOutput::Options options;
  options.server = "unix:/nonexistent/orvex/native";
  PulseOutput output(options);
  std::string error;
  const auto t0 = Clock::now();
  EXPECT_FALSE(output.open(error));
  EXPECT_LT(Clock::now() - t0, 1s);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(output.writableFrames(), -1);
  EXPECT_EQ(output.write(nullptr, 0), -1);
}

TEST(PulseOutputServerGone, KilledServerFailsTheOutputWithoutACrash) {
  auto server = std::make_unique<testkit::PulseServer>("orvex_gone");
  ASSERT_TRUE(server->ok()) << server->error();
  PulseOutput::Options options;
  options.server = server->address();
  PulseOutput output(options);
  std::string error;
  ASSERT_TRUE(output.open(error)) << error;
  Feeder feeder(output);
  std::this_thread::sleep_for(300ms);
  server.reset();
  const auto end = Clock::now() + 5s;
  while (!feeder.failed() && Clock::now() < end) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(feeder.failed());
  EXPECT_EQ(output.writableFrames(), -1);
  EXPECT_FALSE(output.setPaused(true));
}

}  // namespace
