// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How the ALSA backend sees a simple mixer: which element serves which line,
// and how an element's raw volume range maps onto levels 0..65535. Pure
// functions, no ALSA calls, so they can be checked on their own.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mixer/mixer_api.h"

namespace platform::mixer_devices::alsa {

/// One line and the simple-mixer element names that can serve it, best first.
struct LineCandidates {
  std::uint32_t componentType;
  std::vector<std::string_view> elementNames;
};

/// Every line the backend can offer, in the order elements are handed out:
/// a line earlier in the table takes an element before a later one can.
const std::vector<LineCandidates>& LineTable();

/// Element names for the tone controls of the speakers line, best first.
const std::vector<std::string_view>& BassNames();
const std::vector<std::string_view>& TrebleNames();

struct Assignment {
  std::uint32_t componentType;
  std::string element;
};

/// The element of each line that `available` can serve, in table order; no
/// element serves two lines. Lines without an element are left out.
std::vector<Assignment> AssignLineElements(std::span<const std::string> available);

/// The first of `candidates` found in `available`.
std::optional<std::string> FindElement(std::span<const std::string> available,
                                       std::span<const std::string_view> candidates);

/// Raw element volume -> level, linear over [minimum, maximum], rounded to
/// nearest; raw values outside the range are clamped first. An empty range
/// (minimum == maximum) reads as 0.
std::uint32_t RawToLevel(long raw, long minimum, long maximum);

/// Level -> raw element volume, the inverse mapping rounded to nearest;
/// levels above 65535 count as 65535.
long LevelToRaw(std::uint32_t level, long minimum, long maximum);

/// The last level written to one channel and the raw value it became, so a
/// read after a write gives back what was written although the raw range may
/// be coarser than 0..65535.
class ChannelMemory {
 public:
  void remember(std::uint32_t level, long raw) { last_ = Written{level, raw}; }
  void forget() { last_.reset(); }
  /// The level for a raw value read now.
  std::uint32_t read(long raw, long minimum, long maximum) const;

 private:
  struct Written {
    std::uint32_t level;
    long raw;
  };
  std::optional<Written> last_;
};

/// The levels a write of one or two values puts on the left and right
/// channels of a stereo element, or on the single channel of a mono one
/// (both entries then hold that channel's level).
std::array<std::uint32_t, 2> ChannelLevels(std::span<const std::uint32_t> values, bool mono);

}  // namespace platform::mixer_devices::alsa
