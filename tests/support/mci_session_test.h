// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The base of the tests that talk to mciSendStringA directly: each starts on
// a fresh MCI session whose drives run on a virtual clock, and the device
// settings it makes are put back when it ends.
#include <gtest/gtest.h>

#include <memory>

#include "platform/mci/clock.h"
#include "platform/mci/mci_session.h"
#include "support/scoped_env.h"

namespace testkit {

class MciSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::mci::ResetProcessMciSession();
    clock = std::make_shared<platform::mci::VirtualClock>();
    platform::mci::SetDeviceClock(clock);
  }
  void TearDown() override {
    // A drive left open would carry into the next test.
    platform::mci::ResetProcessMciSession();
    platform::mci::SetDeviceClock(nullptr);
    env.restore();
  }

  std::shared_ptr<platform::mci::VirtualClock> clock;
  EnvStack env;
};

}  // namespace testkit
