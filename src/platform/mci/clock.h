// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Time sources for simulated devices, and the one that devices opened next will use.
#include <atomic>
#include <chrono>
#include <memory>

#include "platform/mci/cd_audio_device.h"

namespace platform::mci {

/// Real time, from std::chrono::steady_clock.
class SteadyClock final : public Clock {
 public:
  std::chrono::milliseconds now() const override;
};

/// Time that moves only when told; starts at 0.
class VirtualClock final : public Clock {
 public:
  std::chrono::milliseconds now() const override;
  void advance(std::chrono::milliseconds by);
  void set(std::chrono::milliseconds to);

 private:
  std::atomic<std::chrono::milliseconds::rep> now_{0};
};

/// Devices opened after this call use `clock`; nullptr selects the steady clock.
void SetDeviceClock(std::shared_ptr<Clock> clock);
/// The clock for a device being opened now.
std::shared_ptr<Clock> DeviceClock();

}  // namespace platform::mci
