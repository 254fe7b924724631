#include "platform/mixer/mixer_device.h"

#include "platform/mixer/mixer_api.h"

namespace platform::mixer {

std::optional<MixerLine> MixerDevice::lineById(std::uint32_t lineId) {
  static constexpr std::uint32_t kComponentTypes[] = {
      MIXERLINE_COMPONENTTYPE_DST_SPEAKERS,    MIXERLINE_COMPONENTTYPE_SRC_DIGITAL,
      MIXERLINE_COMPONENTTYPE_SRC_LINE,        MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE,
      MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER, MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC,
      MIXERLINE_COMPONENTTYPE_SRC_TELEPHONE,   MIXERLINE_COMPONENTTYPE_SRC_PCSPEAKER,
      MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT,     MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY,
  };
  if (lineId == 0) return std::nullopt;
  for (std::uint32_t componentType : kComponentTypes) {
    auto line = lineByComponentType(componentType);
    if (line && line->lineId == lineId) return line;
  }
  return std::nullopt;
}

}  // namespace platform::mixer
