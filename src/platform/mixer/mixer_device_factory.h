#pragma once
// The one place that turns the ORVEX_MIXER setting into a mixer device.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/mixer/mixer_device.h"

namespace platform::mixer {

/// The device behind mixer `deviceId`, read from ORVEX_MIXER now. nullptr when
/// there is none; `error` then names a malformed setting, or stays empty when
/// the device is simply absent.
std::unique_ptr<MixerDevice> OpenMixerDevice(std::uint32_t deviceId, std::string& error);

/// Begins opening mixer `deviceId` on a thread of its own, with ORVEX_MIXER as
/// it reads now; the next OpenMixerDevice of it, while the setting still reads
/// the same, waits for that open and takes its device (or its error) instead of
/// opening one. Taken once; a later open opens anew.
void BeginOpeningMixerDevice(std::uint32_t deviceId);

/// For tests: the device behind a handle that mixerOpen gave and that is still
/// open, else nullptr. Program code reaches devices only through the mixer calls.
MixerDevice* DeviceForHandle(std::uint32_t handle);

}  // namespace platform::mixer
