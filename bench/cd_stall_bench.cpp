// SPDX-License-Identifier: GPL-3.0-or-later
// How long the window's thread is held by a CD command while the sound
// server is frozen (SIGSTOP) in the middle of playing: the commands a
// user's clicks send, through mciSendStringA as the window sends them, on
// the ALSA pulse device and on the native output. A command that has not
// returned after 5 s is let go by continuing the server (its time then
// reads 5000 ms or more).
#include <benchmark/benchmark.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/mci/mci.h"
#include "support/disc_image.h"
#include "support/pulse_server.h"
#include "support/scoped_env.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

void BM_CdCommandsWithTheServerFrozen(benchmark::State& state) {
  const bool native = state.range(0) == 1;
  testkit::PulseServer server("orvex_stall");
  testkit::DiscImages images;
  if (!server.ok() || !images.ok()) {
    state.SkipWithError("no private server or disc images");
    return;
  }
  testkit::ScopedEnv cd("ORVEX_CDAUDIO", images.tones().cue);
  testkit::ScopedEnv pcm("ORVEX_PCM", native ? std::nullopt : std::optional<std::string>("pulse"));
  testkit::ScopedEnv trace("ORVEX_TRACE", std::nullopt);
  if (mciSendStringA("open cdaudio alias cd wait shareable", nullptr, 0, nullptr) != 0) {
    state.SkipWithError("open refused");
    return;
  }
  mciSendStringA("set cd time format tmsf wait", nullptr, 0, nullptr);
  mciSendStringA("play cd from 1", nullptr, 0, nullptr);
  std::this_thread::sleep_for(800ms);

  // Lets a command go once it has been held 5 s.
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<Clock::time_point> busySince;
  bool done = false;
  bool continued = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    while (!done) {
      if (busySince && Clock::now() - *busySince > 5s && !continued) {
        ::kill(server.serverPid(), SIGCONT);
        continued = true;
      }
      changed.wait_for(lock, 50ms);
    }
  });

  const char* commands[] = {"pause cd", "play cd",        "play cd from 3",     "seek cd to 2",  "play cd",
                            "stop cd",  "play cd from 1", "status cd position", "status cd mode"};
  double longest = 0;
  std::string worst;
  for (auto _ : state) {
    ::kill(server.serverPid(), SIGSTOP);
    std::this_thread::sleep_for(300ms);
    for (const char* command : commands) {
      char reply[64] = {};
      {
        std::lock_guard lock(mutex);
        busySince = Clock::now();
      }
      const auto t0 = Clock::now();
      mciSendStringA(command, reply, sizeof reply, nullptr);
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      {
        std::lock_guard lock(mutex);
        busySince.reset();
      }
      if (ms > longest) {
        longest = ms;
        worst = command;
      }
    }
    ::kill(server.serverPid(), SIGCONT);
  }
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  changed.notify_all();
  watchdog.join();
  mciSendStringA("close all", nullptr, 0, nullptr);
  state.counters["longest_ms"] = longest;
  state.counters["let_go"] = continued ? 1 : 0;
  state.SetLabel(std::string(native ? "native" : "ALSA pulse") + ", longest: " + worst);
}
BENCHMARK(BM_CdCommandsWithTheServerFrozen)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
