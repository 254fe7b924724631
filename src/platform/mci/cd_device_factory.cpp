#include "platform/mci/cd_device_factory.h"

#include <cstdlib>
#include <string_view>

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

std::unique_ptr<CdAudioDevice> OpenDemoDisc() {
  SimulatedDriveOptions demo;
  demo.disc = DemoDiscTrackFrames();
  return std::make_unique<SimulatedDrive>(std::move(demo), DeviceClock());
}

// A drive or a disc image named by the setting; no such backend yet.
std::unique_ptr<CdAudioDevice> OpenRealDevice(const std::string& setting, std::string& error) {
  error = "ORVEX_CDAUDIO=" + setting + ": not a simulated drive (expected sim:...)";
  return nullptr;
}

}  // namespace

std::unique_ptr<CdAudioDevice> OpenCdAudioDevice(std::string& error) {
  error.clear();
  const char* raw = std::getenv("ORVEX_CDAUDIO");
  const std::string setting = raw != nullptr ? raw : "";
  if (setting.empty()) return OpenDemoDisc();
  if (setting.starts_with(kSimPrefix)) return OpenSimulatedDrive(std::string_view(setting).substr(kSimPrefix.size()), error);
  return OpenRealDevice(setting, error);
}

}  // namespace platform::mci
