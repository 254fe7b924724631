// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the disc playback tests share: a private PulseAudio server whose null
// sink is kept awake, the test disc images, and the CD line at unity.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/playback/software_cd_line.h"
#include "support/disc_image.h"
#include "support/pulse_server.h"
#include "support/sink_keepalive.h"

namespace testkit {

class AudioRig {
 public:
  /// From SetUpTestSuite: one server and one set of images per suite.
  static void Start(const std::string& sinkName) {
    pulse_ = std::make_unique<AwakeServer<PulseServer>>(sinkName);
    images_ = std::make_unique<DiscImages>();
  }
  static void Stop() {
    images_.reset();
    pulse_.reset();
  }
  /// From SetUp, in ASSERT_TRUE: says what is missing.
  static ::testing::AssertionResult Ready() {
    platform::playback::SoftwareCdLine::Instance().setVolume(65535, 65535);
    platform::playback::SoftwareCdLine::Instance().setMuted(false);
    if (!pulse_) return ::testing::AssertionFailure() << "no server";
    if (::testing::AssertionResult ready = pulse_->ready(); !ready) return ready;
    if (!images_->ok()) return ::testing::AssertionFailure() << images_->error();
    return ::testing::AssertionSuccess();
  }
  static PulseServer& pulse() { return pulse_->server(); }
  static const DiscImages& images() { return *images_; }

 private:
  static inline std::unique_ptr<AwakeServer<PulseServer>> pulse_;
  static inline std::unique_ptr<DiscImages> images_;
};

}  // namespace testkit
