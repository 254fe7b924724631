// SPDX-License-Identifier: GPL-3.0-or-later
// The native sound-server output on real servers: a private PulseAudio and a
// private PipeWire (through pipewire-pulse), each with a null sink recorded
// back from its monitor.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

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

using platform::sound_output::PulseOutput;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using cdtest::MsUntil;
constexpr int kRate = cdtest::kRecordRate;

// Writes a tone the way the player's writer does: sleeps until a chunk is
// free, then fills all the room there is. Like the player's, it is the one
// thread that drives the output: the test's own calls are run on it.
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

  /// Runs `call` on the feeding thread between two writes; false when it has
  /// not run within `within` (the feeder held up, or ended).
  bool onWriter(std::function<void()> call, std::chrono::milliseconds within = 5s) {
    std::unique_lock lock(callMutex_);
    call_ = std::move(call);
    output_.wake();
    const bool ran = callDone_.wait_for(lock, within, [&] { return !call_; });
    call_ = nullptr;  // not run: never run later, when what it uses may be gone
    return ran;
  }

 private:
  void runCall() {
    std::lock_guard lock(callMutex_);
    if (!call_) return;
    call_();
    call_ = nullptr;
    callDone_.notify_all();
  }

  void run(std::stop_token stop) {
    std::vector<std::int16_t> samples;
    while (!stop.stop_requested()) {
      runCall();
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
  std::mutex callMutex_;
  std::condition_variable callDone_;
  std::function<void()> call_;
  std::jthread thread_;
};

// Runs `call` on a thread of its own while the server is stopped; false
// when it has not returned within `within`. It is then let go by resuming
// the server, so the thread always ends before this returns.
bool ReturnsWhileFrozen(pid_t server, std::function<void()> call, std::chrono::milliseconds within) {
  std::mutex mutex;
  std::condition_variable done;
  bool returned = false;
  std::jthread thread([&] {
    call();
    std::lock_guard lock(mutex);
    returned = true;
    done.notify_all();
  });
  std::unique_lock lock(mutex);
  if (done.wait_for(lock, within, [&] { return returned; })) return true;
  lock.unlock();
  ::kill(server, SIGCONT);
  return false;
}

using cdtest::FramesOf;

// The "configured" latency pactl lists for the named sink, in microseconds.
std::optional<long> SinkConfiguredLatency(const testkit::ProcessResult& sinks, const std::string& sinkName) {
  const std::size_t at = sinks.out.find("Name: " + sinkName + "\n");
  if (at == std::string::npos) return std::nullopt;
  const std::size_t end = sinks.out.find("\nSink #", at);
  const std::size_t found = sinks.out.find("configured ", at);
  if (found == std::string::npos || found > end) return std::nullopt;
  return std::stol(sinks.out.substr(found + std::string("configured ").size()));
}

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
  std::optional<std::int64_t> delay;
  ASSERT_TRUE(feeder.onWriter([&] { delay = output->delayFrames(); }));
  ASSERT_TRUE(delay.has_value());
  EXPECT_GE(*delay, kRate * 9 / 10);
}

// A stream that asks the sink for less latency than it runs at makes the
// server wake for every short block while it plays.
TYPED_TEST(PulseOutputTest, SinkKeepsItsLatencyWhilePlaying) {
  // pipewire-pulse lists every sink as "configured 0 usec": nothing to compare.
  if constexpr (std::is_same_v<TypeParam, testkit::PipeWireServer>)
    GTEST_SKIP() << "PipeWire lists no sink latency";
  const auto latency = [&] {
    return SinkConfiguredLatency(this->server().pactl({"list", "sinks"}), this->server().sinkName());
  };
  const std::optional<long> idle = latency();
  ASSERT_TRUE(idle.has_value()) << this->server().pactl({"list", "sinks"}).out;
  auto output = this->open();
  Feeder feeder(*output);
  ASSERT_TRUE(testkit::WaitUntil(3s, [&] { return output->delayFrames().value_or(0) >= kRate * 9 / 10; }));
  EXPECT_EQ(latency(), idle);
}

TYPED_TEST(PulseOutputTest, CorkVolumeMuteAndFlushAreHeardAtOnce) {
  auto output = this->open();
  testkit::Recording rec = this->record();
  ASSERT_TRUE(rec.ok()) << rec.error();
  Feeder feeder(*output);
  // The queue fills to a second and more; on a loaded machine that takes a while.
  std::optional<std::int64_t> delay;
  const auto queued = [&] {
    feeder.onWriter([&] { delay = output->delayFrames(); });
    return delay.value_or(0) >= kRate;
  };
  ASSERT_TRUE(testkit::WaitUntil(10s, queued)) << "queued " << delay.value_or(0) << " frames";
  ASSERT_TRUE(rec.waitForFrames(FramesOf(rec) + kRate / 2, 3s));
  auto s = rec.samples();
  const double full = testkit::Rms(std::vector<std::int16_t>(s.end() - kRate / 2, s.end()));
  ASSERT_GT(full, 5000);

  ASSERT_NO_FATAL_FAILURE(cdtest::ExpectLevelSteps(
      rec, full,
      {
          {"half", [&] { feeder.onWriter([&] { output->setLineVolume(32768, 32768, false); }); }, 0.45, 0.55},
          {"full", [&] { feeder.onWriter([&] { output->setLineVolume(65535, 65535, false); }); }, 0.95, 1.05},
          {"mute", [&] { feeder.onWriter([&] { output->setLineVolume(65535, 65535, true); }); }, 0, 0.01},
          {"unmute", [&] { feeder.onWriter([&] { output->setLineVolume(65535, 65535, false); }); }, 0.95, 1.05},
          {"cork", [&] { feeder.onWriter([&] { output->setPaused(true); }); }, 0, 0.01},
          {"uncork", [&] { feeder.onWriter([&] { output->setPaused(false); }); }, 0.95, 1.05},
      }));

  // Flush: the second of 440 Hz still queued is dropped, the new tone follows.
  feeder.setTone(880);
  const std::size_t at = FramesOf(rec);
  ASSERT_TRUE(feeder.onWriter([&] { output->flush(); }));
  ASSERT_TRUE(rec.waitForFrames(at + kRate, 3s));
  s = rec.samples();
  const std::size_t from = at + static_cast<std::size_t>(kRate * 0.2);
  const std::vector<std::int16_t> after(s.begin() + static_cast<std::ptrdiff_t>(2 * from),
                                        s.begin() + static_cast<std::ptrdiff_t>(2 * (from + kRate / 2)));
  EXPECT_NEAR(testkit::DominantFrequency(after), 880, 10) << "the queued tone played on";
}

// A frozen server answers nothing, so a call that waited for it would
// wait until it is resumed: every bound here only tells such a call apart.
TYPED_TEST(PulseOutputTest, FrozenServerNeverHoldsTheCaller) {
  auto output = this->open();
  Feeder feeder(*output);
  std::this_thread::sleep_for(500ms);
  const pid_t pid = this->server().serverPid();
  ASSERT_GT(pid, 0);
  const testkit::FrozenProcess frozen(pid);
  ASSERT_TRUE(frozen.ok());
  std::this_thread::sleep_for(200ms);
  // From the writer, as the player calls them, with another thread asking
  // for the delay meanwhile as the position does.
  std::atomic<bool> asking{true};
  std::jthread position([&] {
    while (asking.load()) {
      output->delayFramesNow();
      std::this_thread::sleep_for(1ms);
    }
  });
  EXPECT_TRUE(feeder.onWriter(
      [&] {
        output->setPaused(true);
        output->setLineVolume(1000, 1000, true);
        output->flush();
        output->setPaused(false);
        output->delayFrames();
      },
      2s))
      << "a request waited for the frozen server";
  asking.store(false);
  position.join();
  // A new connection to the frozen server gives up within its bound.
  PulseOutput::Options bounded;
  bounded.server = this->server().address();
  bounded.answerWithin = 500ms;
  PulseOutput late(bounded);
  std::string error;
  bool opened = true;
  EXPECT_TRUE(ReturnsWhileFrozen(
      pid, [&] { opened = late.open(error); }, 5s))
      << "the open outwaited its bound";
  EXPECT_FALSE(opened);
  EXPECT_FALSE(error.empty());
  feeder.stop();
  EXPECT_TRUE(ReturnsWhileFrozen(
      pid, [&] { output.reset(); }, 2s))
      << "closing waited for the frozen server";
}

// The loop is iterated by one thread at a time whichever threads call: a
// second one sending requests and waiting for room beside the writer.
TYPED_TEST(PulseOutputTest, TwoCallingThreadsNeverRunTheLoopAtOnce) {
  auto output = this->open();
  Feeder feeder(*output);
  const auto end = Clock::now() + 1500ms;
  for (int round = 0; Clock::now() < end; ++round) {
    output->setPaused(round % 2 == 0);
    output->waitWritable(output->chunkFrames(), 2ms);
    output->delayFrames();
    if (round % 16 == 0) output->flush();
  }
  output->setPaused(false);
  feeder.stop();
  EXPECT_FALSE(feeder.failed());
  EXPECT_GE(output->writableFrames(), 0);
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
