// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/mci/cd_device_factory.h"

#include <cstdlib>
#include <string_view>

#include "platform/cd_drive/cdio_drive.h"
#include "platform/mci/cd_audio_source.h"
#include "platform/mci/clock.h"
#include "platform/mci/simulated_drive.h"

namespace platform::mci {
namespace {

// Chooses and opens the device behind "open cdaudio". OpenCdAudioDevice takes the source set in
// the process if there is one, else the environment variable, and then picks by prefix: "sim:"
// builds a simulated drive, while anything else, an empty setting included, goes to the real drive
// code. Each path returns either a device or nullptr with an error that starts with the label, so
// the user sees which setting was refused.
constexpr std::string_view kSimPrefix = "sim:";

// `label` names the setting in a refusal.
std::unique_ptr<CdAudioDevice> OpenSimulatedDrive(std::string_view options, const std::string& label,
                                                  std::string& error) {
  SimulatedDriveOptions parsed;
  // The parser writes its reason into error, and the label is put in front of it afterwards.
  if (!ParseSimulatedDriveOptions(options, parsed, error)) {
    error = label + ": " + error;
    return nullptr;
  }
  return std::make_unique<SimulatedDrive>(std::move(parsed), DeviceClock());
}

// A device node or a disc image named by the setting; empty: the machine's
// default drive.
std::unique_ptr<CdAudioDevice> OpenRealDevice(const std::string& setting, const std::string& label,
                                              std::string& error) {
  auto drive = cd_drive::CdioDrive::Open(setting, error);
  if (!drive) error = label + ": " + error;
  return drive;
}

}  // namespace

std::unique_ptr<CdAudioDevice> OpenCdAudioDevice(std::string& error) {
  error.clear();
  // The command line's IMAGE|DEVICE wins over the environment.
  std::string setting;
  std::string label;
  if (std::optional<std::string> given = CdAudioSource()) {
    // Used as it stands, since a value set this way has already been through ReadCdAudioSource;
    // the environment's text below has not. The label is copied from setting because given has
    // been moved from.
    setting = std::move(*given);
    label = setting;
  } else {
    const char* raw = std::getenv("ORVEX_CDAUDIO");
    // An unset variable and an empty one count the same: setting stays empty and the default drive
    // is opened.
    label = raw != nullptr && raw[0] != '\0' ? "ORVEX_CDAUDIO=" + std::string(raw) : "no ORVEX_CDAUDIO";
    if (raw != nullptr && raw[0] != '\0' && !ReadCdAudioSource(raw, setting, error)) {
      error = label + ": " + error;
      return nullptr;
    }
  }
  // Only what follows the prefix is parsed, so a bare "sim:" passes empty options.
  if (setting.starts_with(kSimPrefix))
    return OpenSimulatedDrive(std::string_view(setting).substr(kSimPrefix.size()), label, error);
  return OpenRealDevice(setting, label, error);
}

}  // namespace platform::mci
