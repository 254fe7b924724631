// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Chooses what "open cdaudio" opens: the command line's IMAGE|DEVICE when it
// named one (cd_audio_source.h), else ORVEX_CDAUDIO as it is at the call.
#include <memory>
#include <string>

#include "platform/mci/cd_audio_device.h"

namespace platform::mci {

/// "sim:OPTIONS" (see simulated_drive.h); a device node, a disc image or a
/// local file:// URI of one; unset/empty: the machine's default CD drive.
/// Returns nullptr with `error` set when the setting is malformed or no device can be had.
std::unique_ptr<CdAudioDevice> OpenCdAudioDevice(std::string& error);

}  // namespace platform::mci
