// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/mci/cd_device_factory.h"

#include <cstdlib>
#include <string_view>

#include "platform/cd_drive/cdio_drive.h"
#include "platform/mci/clock.h"
#include "platform/mci/simulated_drive.h"

namespace platform::mci {
namespace {

constexpr std::string_view kSimPrefix = "sim:";

std::unique_ptr<CdAudioDevice> OpenSimulatedDrive(std::string_view options, std::string& error) {
  SimulatedDriveOptions parsed;
  if (!ParseSimulatedDriveOptions(options, parsed, error)) {
    error = "ORVEX_CDAUDIO=" + std::string(kSimPrefix) + std::string(options) + ": " + error;
    return nullptr;
  }
  return std::make_unique<SimulatedDrive>(std::move(parsed), DeviceClock());
}

// A device node or a disc image named by the setting; empty: the machine's
// default drive.
std::unique_ptr<CdAudioDevice> OpenRealDevice(const std::string& setting, std::string& error) {
  auto drive = cd_drive::CdioDrive::Open(setting, error);
  if (!drive) error = (setting.empty() ? "no ORVEX_CDAUDIO" : "ORVEX_CDAUDIO=" + setting) + ": " + error;
  return drive;
}

}  // namespace

std::unique_ptr<CdAudioDevice> OpenCdAudioDevice(std::string& error) {
  error.clear();
  const char* raw = std::getenv("ORVEX_CDAUDIO");
  const std::string setting = raw != nullptr ? raw : "";
  if (setting.starts_with(kSimPrefix))
    return OpenSimulatedDrive(std::string_view(setting).substr(kSimPrefix.size()), error);
  return OpenRealDevice(setting, error);
}

}  // namespace platform::mci
