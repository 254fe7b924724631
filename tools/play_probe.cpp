// SPDX-License-Identifier: GPL-3.0-or-later
// Plays a disc through the MCI string interface for a while and prints what
// it cost: CPU seconds of this process (all its threads) and the delay from
// "play cd" to the first frame the PCM reported as played.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/mci/mci.h"

namespace {

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::string Ask(const char* command) {
  char reply[64] = {};
  mciSendStringA(command, reply, sizeof reply, nullptr);
  return reply;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
  if (mciSendStringA("open cdaudio alias cd wait shareable", nullptr, 0, nullptr) != 0) {
    std::fprintf(stderr, "cannot open the CD device\n");
    return 1;
  }
  mciSendStringA("set cd time format milliseconds", nullptr, 0, nullptr);
  // A drive announces its disc only once its monitor has read the TOC.
  for (int i = 0; i < 500 && Ask("status cd media present") != "true"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const double cpuBefore = CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  if (mciSendStringA("play cd from 0", nullptr, 0, nullptr) != 0) {
    std::fprintf(stderr, "play refused\n");
    return 1;
  }
  // First sound: the reported position leaves 0. Polled every millisecond.
  double firstMs = -1;
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
    if (std::atol(Ask("status cd position").c_str()) > 0) {
      firstMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto end = start + std::chrono::duration<double>(seconds);
  // Steady state: from 2 s in, past the PCM and server connection set-up.
  const auto steadyFrom = start + std::chrono::seconds(2);
  double steadyCpu = -1;
  std::chrono::steady_clock::time_point steadyStart;
  // A short disc is played again until the time is up.
  while (std::chrono::steady_clock::now() < end) {
    if (steadyCpu < 0 && std::chrono::steady_clock::now() >= steadyFrom) {
      steadyCpu = CpuSeconds();
      steadyStart = std::chrono::steady_clock::now();
    }
    if (Ask("status cd mode") != "playing" && mciSendStringA("play cd from 0", nullptr, 0, nullptr) != 0) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  const double played = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpuNow = CpuSeconds();
  const double cpu = cpuNow - cpuBefore;
  const double steadySeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - steadyStart).count();
  const double steadyPerMin = steadyCpu < 0 ? -1 : (cpuNow - steadyCpu) * 60.0 / steadySeconds;
  mciSendStringA("close all", nullptr, 0, nullptr);
  std::printf("played_s %.2f\ncpu_s %.3f\ncpu_s_per_min %.3f\nsteady_cpu_s_per_min %.3f\nfirst_sound_ms %.1f\n",
              played, cpu, cpu * 60.0 / played, steadyPerMin, firstMs);
  return 0;
}
