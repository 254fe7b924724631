#include "platform/mixer/mixer_device_factory.h"

#include <cstdlib>
#include <string_view>

#include "platform/mixer_devices/alsa_mixer.h"
#include "platform/mixer_devices/simulated_mixer.h"

namespace platform::mixer {

std::unique_ptr<MixerDevice> OpenMixerDevice(std::uint32_t deviceId, std::string& error) {
  error.clear();
  if (deviceId != 0) return nullptr;
  const char* value = std::getenv("ORVEX_MIXER");
  const std::string_view setting = value != nullptr ? value : "";

  if (setting == "sim" || setting.starts_with("sim:"))
    return mixer_devices::SimulatedMixer::FromSetting(setting, error);

  // Anything else names an ALSA device; unset, the one the desktop plays through.
  auto mixer = mixer_devices::AlsaMixer::Open(setting.empty() ? "default" : std::string(setting), error);
  if (!mixer)
    error = (setting.empty() ? "ORVEX_MIXER unset: " : "ORVEX_MIXER=" + std::string(setting) + ": ") + error;
  return mixer;
}

}  // namespace platform::mixer
