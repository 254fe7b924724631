// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one place that turns the ORVEX_MIXER setting into a mixer device.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/mixer/mixer_device.h"

namespace platform::mixer {

/// The device behind mixer `deviceId`, read from ORVEX_MIXER now. nullptr when
/// there is none; `error` then names a malformed setting, or stays empty when
/// the device is simply absent. The open is made on a thread of its own and
/// waited for kOpenAheadWait at most; past that it is refused with an error.
std::unique_ptr<MixerDevice> OpenMixerDevice(std::uint32_t deviceId, std::string& error);

/// How long an open waits for the one begun ahead: long enough for a sound
/// server that is merely slow, short enough that the window, which shows only
/// after the mixer start-up, looks like a slow start and not a hung one.
inline constexpr std::chrono::seconds kOpenAheadWait{2};

/// Begins opening mixer `deviceId` on a thread of its own, with ORVEX_MIXER as
/// it reads now; the next OpenMixerDevice of it, while the setting still reads
/// the same, waits for that open, kOpenAheadWait at most, and takes its device
/// (or its error) instead of opening one. Past the wait it fails with an error
/// saying so, and the late device is freed once it opens. Taken once; a later
/// open opens anew.
void BeginOpeningMixerDevice(std::uint32_t deviceId);

/// For tests: an open that BeginOpeningMixerDevice calls, on its thread, in
/// place of the setting's own; empty for the setting's own again.
using OpenAheadForTests =
    std::function<std::unique_ptr<MixerDevice>(const std::string& setting, std::string& error)>;
void SetOpenAheadForTests(OpenAheadForTests open);

/// For tests: the device behind a handle that mixerOpen gave and that is still
/// open, else nullptr. Program code reaches devices only through the mixer calls.
MixerDevice* DeviceForHandle(std::uint32_t handle);

}  // namespace platform::mixer
