// SPDX-License-Identifier: GPL-3.0-or-later
// orvex-device-probe: goes down the device paths as the program does, through
// mciSendStringA and the mixer API only, and prints what each answered, one
// "word value" line a step. Linked with the platform and nothing else, so a
// test can start it with a device library that cannot load.
//   open    open cdaudio (ORVEX_CDAUDIO) and wait for its disc: "open N", "tracks N"
//   play    play from the start until the position moves: "moved yes|no"
//   mixer   mixerOpen of mixer 0: "mixer N"
//   loaded  each device library mapped into the process: "loaded NAME"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "platform/mci/mci.h"
#include "platform/mixer/mixer_api.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Ask(const char* command) {
  char reply[64] = {};
  mciSendStringA(command, reply, sizeof reply, nullptr);
  return reply;
}

// Polls `done` every 10 ms for at most `bound`.
template <typename Done>
bool Within(std::chrono::milliseconds bound, Done done) {
  const auto until = Clock::now() + bound;
  while (!done()) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void Open() {
  const unsigned code = mciSendStringA("open cdaudio alias cd wait shareable", nullptr, 0, nullptr);
  std::printf("open %u\n", code);
  if (code != 0) return;
  mciSendStringA("set cd time format milliseconds", nullptr, 0, nullptr);
  Within(std::chrono::seconds(5), [] { return Ask("status cd media present") == "true"; });
  std::printf("tracks %s\n", Ask("status cd number of tracks").c_str());
}

void Play() {
  // A second of play: the sound output's open has long answered by then.
  const bool moved =
      mciSendStringA("play cd from 0", nullptr, 0, nullptr) == 0 &&
      Within(std::chrono::seconds(5), [] { return std::atol(Ask("status cd position").c_str()) > 1000; });
  std::printf("moved %s\n", moved ? "yes" : "no");
}

void Mixer() {
  HMIXER mixer = 0;
  const MMRESULT code = mixerOpen(&mixer, 0, 0, 0, 0);
  std::printf("mixer %u\n", code);
  if (code == MMSYSERR_NOERROR) mixerClose(mixer);
}

void Loaded() {
  std::ifstream maps("/proc/self/maps");
  std::set<std::string> names;
  for (std::string line; std::getline(maps, line);) {
    const std::string name = line.substr(line.rfind('/') + 1);
    for (const std::string_view library : {"libpulse.", "libasound.", "libcdio", "libsndfile.", "libwavpack."})
      if (name.starts_with(library)) names.insert(name);
  }
  for (const std::string& name : names) std::printf("loaded %s\n", name.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view step = argv[i];
    if (step == "open") {
      Open();
    } else if (step == "play") {
      Play();
    } else if (step == "mixer") {
      Mixer();
    } else if (step == "loaded") {
      Loaded();
    } else {
      std::fprintf(stderr, "orvex-device-probe: no step %s\n", argv[i]);
      return 2;
    }
    std::fflush(stdout);
  }
  mciSendStringA("close all", nullptr, 0, nullptr);
  return 0;
}
