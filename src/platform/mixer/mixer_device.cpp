// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/mixer/mixer_device.h"

#include "platform/mixer/mixer_api.h"
#include "platform/mixer_devices/line_kinds.h"

namespace platform::mixer {

// Finds a line by asking lineByComponentType for one known kind after another until the id
// matches, so a miss costs one lookup per kind.
std::optional<MixerLine> MixerDevice::lineById(std::uint32_t lineId) {
  if (lineId == 0) return std::nullopt;
  for (const mixer_devices::LineKind& kind : mixer_devices::kLineKinds) {
    auto line = lineByComponentType(kind.componentType);
    if (line && line->lineId == lineId) return line;
  }
  return std::nullopt;
}

}  // namespace platform::mixer
