// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/mixer/mixer_device.h"

#include "platform/mixer/mixer_api.h"

namespace platform::mixer {

std::optional<MixerLine> MixerDevice::lineById(std::uint32_t lineId) {
  if (lineId == 0) return std::nullopt;
  for (std::uint32_t componentType : kMixerLineTypes) {
    auto line = lineByComponentType(componentType);
    if (line && line->lineId == lineId) return line;
  }
  return std::nullopt;
}

}  // namespace platform::mixer
