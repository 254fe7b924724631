// SPDX-License-Identifier: GPL-3.0-or-later
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/mci/cd_audio_device.h"
#include "platform/mci/mci.h"

namespace platform::mci {

// Holds the text for each return code and hands it out through mciGetErrorStringA. MciErrorText
// gives nullptr for a code without a case, and that null is what separates known from unknown: it
// selects the generic text and the return value 0.
const char* MciErrorText(std::uint32_t code) {
  switch (static_cast<MciError>(code)) {
    case kMciOk: return "The command was carried out.";
    case kMciErrInvalidDevice: return "No CD audio device is open under this alias.";
    case kMciErrUnrecognizedCommand: return "The command is not one the CD audio device understands.";
    case kMciErrHardware: return "The CD drive reported a hardware error.";
    case kMciErrDeviceOpen: return "The CD audio device is already open under this alias.";
    case kMciErrUnsupportedFunction: return "The CD drive cannot do this.";
    case kMciErrDeviceNotReady: return "The CD drive is not ready: there is no disc, or the tray is open.";
    case kMciErrOutOfRange: return "The position or track lies outside the disc.";
    case kMciErrDeviceInUse: return "The CD drive is in use by another program.";
  }
  return nullptr;
}

}  // namespace platform::mci

int mciGetErrorStringA(MCIERROR error, char* text, std::uint32_t textLength) {
  const char* known = platform::mci::MciErrorText(error);
  const std::string written =
      known != nullptr ? std::string(known) : "Unknown MCI error " + std::to_string(error) + ".";
  if (text != nullptr && textLength > 0) {
    // One character is kept back for the NUL: with textLength 8 at most seven characters are
    // copied, and with 1 only the NUL is written. A null text or zero length writes nothing, yet
    // the return value still tells whether the code is known.
    const std::size_t count = std::min<std::size_t>(written.size(), textLength - 1);
    std::memcpy(text, written.data(), count);
    text[count] = '\0';
  }
  return known != nullptr ? 1 : 0;
}
