// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Both private sound servers, for typed tests that run the same cases on a
// PulseAudio server and on PipeWire's PulseAudio protocol server.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "support/pipewire_server.h"
#include "support/pulse_server.h"

namespace testkit {

using SoundServers = ::testing::Types<PulseServer, PipeWireServer>;

/// Names the typed tests after the server: "PulseAudio", "PipeWire".
class SoundServerNames {
 public:
  template <typename T>
  static std::string GetName(int) {
    return std::is_same_v<T, PulseServer> ? "PulseAudio" : "PipeWire";
  }
};

}  // namespace testkit
