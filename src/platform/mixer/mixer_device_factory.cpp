#include "platform/mixer/mixer_device_factory.h"

#include <cstdlib>
#include <string_view>

#include "platform/mixer/simulated_mixer.h"

namespace platform::mixer {

std::unique_ptr<MixerDevice> OpenMixerDevice(std::uint32_t deviceId, std::string& error) {
  error.clear();
  if (deviceId != 0) return nullptr;
  const char* value = std::getenv("ORVEX_MIXER");
  const std::string_view setting = value != nullptr ? value : "";

  // Unset: the full simulated mixer until a real backend is the default.
  if (setting.empty()) return SimulatedMixer::Full();

  if (setting == "sim" || setting.starts_with("sim:")) return SimulatedMixer::FromSetting(setting, error);

  error = "ORVEX_MIXER: unknown mixer \"" + std::string(setting) + "\"";
  return nullptr;
}

}  // namespace platform::mixer
