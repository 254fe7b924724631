// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/mixer_devices/alsa_mapping.h"

#include <algorithm>

#include "platform/mixer/mixer_api.h"
#include "platform/mixer_devices/line_kinds.h"

namespace platform::mixer_devices::alsa {

// Ranks element names for the mixer lines, hands the elements out, and converts between raw
// volumes and levels. The table is built once, on first use, and its order is the order in which
// AssignLineElements serves the lines, so each line kind needs its own alsaOrder below the number
// of kinds. ChannelMemory sits on top of the conversions and hides their rounding from a read that
// follows a write.
const std::vector<LineCandidates>& LineTable() {
  static const std::vector<LineCandidates> table = [] {
    std::vector<LineCandidates> lines(std::size(kLineKinds));
    for (const LineKind& kind : kLineKinds) {
      LineCandidates& line = lines.at(static_cast<std::size_t>(kind.alsaOrder));
      line.componentType = kind.componentType;
      for (std::string_view element : kind.alsaElements)
        if (!element.empty()) line.elementNames.push_back(element);
    }
    return lines;
  }();
  return table;
}

const std::vector<std::string_view>& BassNames() {
  static const std::vector<std::string_view> names = {"Bass", "Tone Control - Bass"};
  return names;
}

const std::vector<std::string_view>& TrebleNames() {
  static const std::vector<std::string_view> names = {"Treble", "Tone Control - Treble"};
  return names;
}

std::optional<std::string> FindElement(std::span<const std::string> available,
                                       std::span<const std::string_view> candidates) {
  // The outer loop runs over the candidates, so their order decides, not the order of the
  // available names.
  for (std::string_view name : candidates)
    if (std::find(available.begin(), available.end(), name) != available.end()) return std::string(name);
  return std::nullopt;
}

std::vector<Assignment> AssignLineElements(std::span<const std::string> available) {
  std::vector<std::string> unused(available.begin(), available.end());
  std::vector<Assignment> assigned;
  for (const LineCandidates& line : LineTable()) {
    auto element = FindElement(unused, line.elementNames);
    if (!element) continue;
    unused.erase(std::find(unused.begin(), unused.end(), *element));
    assigned.push_back({line.componentType, *element});
  }
  return assigned;
}

std::uint32_t RawToLevel(long raw, long minimum, long maximum) {
  if (maximum <= minimum) return 0;
  raw = std::clamp(raw, minimum, maximum);
  // 64-bit: a range of up to 2^32 times 65535 still fits.
  const std::int64_t range = static_cast<std::int64_t>(maximum) - minimum;
  const std::int64_t offset = static_cast<std::int64_t>(raw) - minimum;
  // Adding half the divisor rounds to nearest: raw 1 in 0..3 gives (131070 + 3) / 6 = 21845.
  return static_cast<std::uint32_t>((offset * 2 * kMixerLevelMax + range) / (2 * range));
}

long LevelToRaw(std::uint32_t level, long minimum, long maximum) {
  if (maximum <= minimum) return minimum;
  const std::int64_t range = static_cast<std::int64_t>(maximum) - minimum;
  const std::int64_t clamped = std::min<std::uint32_t>(level, kMixerLevelMax);
  // The minimum is added after the division, so a negative one does not upset the rounding. Level
  // 30000 on 0..3 gives (180000 + 65535) / 131070 = 1.
  return static_cast<long>(minimum + (clamped * 2 * range + kMixerLevelMax) / (2 * kMixerLevelMax));
}

std::uint32_t ChannelMemory::read(long raw, long minimum, long maximum) const {
  // Level 30000 written to a 0..3 element became raw 1; it reads back as 30000 here, where
  // RawToLevel would give 21845.
  if (last_ && last_->raw == raw) return last_->level;
  return RawToLevel(raw, minimum, maximum);
}

std::array<std::uint32_t, 2> ChannelLevels(std::span<const std::uint32_t> values, bool mono) {
  if (values.empty()) return {0, 0};
  const std::uint32_t left = std::min(values[0], kMixerLevelMax);
  const std::uint32_t right = values.size() > 1 ? std::min(values[1], kMixerLevelMax) : left;
  if (!mono) return {left, right};
  // Both values are capped already, so the sum cannot overflow. Halves round up: 10 and 13 give
  // 12.
  const std::uint32_t mean = (left + right + 1) / 2;
  return {mean, mean};
}

}  // namespace platform::mixer_devices::alsa
