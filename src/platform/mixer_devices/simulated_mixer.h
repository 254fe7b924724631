// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A mixer held in memory, built from an ORVEX_MIXER setting.
//
//   sim                      every line with volume and mute, bass and treble on speakers
//   sim:none                 no mixer (the open is refused)
//   sim:LINE=CONTROL[:VALUE]+CONTROL[:VALUE]...,LINE=...
//
// LINE is one of speakers digital line microphone synthesizer compactdisc
// telephone pcspeaker waveout auxiliary; CONTROL one of volume mute bass
// treble. VALUE is a 32-bit number for both channels, or LEFT/RIGHT; a
// negative number is kept as its 32-bit two's complement, so readers can be
// handed levels outside 0..65535. Mute takes 0 or 1 only. Without a value a
// level control starts at 32768 and mute at 0 (so does every control of `sim`).
//
// Line and control identifiers count from 1 in the order the setting names
// them, so the same setting always gives the same identifiers.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mixer_devices/mixer_catalogue.h"

namespace platform::mixer_devices {

namespace simulated_detail {
using Values = std::array<std::uint32_t, 2>;  // left, right
struct Control {
  mixer::MixerControl description;
  Values values{};
};
}  // namespace simulated_detail

class SimulatedMixer final : public MixerCatalogue<simulated_detail::Control> {
 public:
  using Values = simulated_detail::Values;

  static constexpr std::uint32_t kDefaultLevel = 32768;

  /// The mixer a setting describes. nullptr for `sim:none` (error left empty)
  /// and for a malformed setting (error names the offending text).
  static std::unique_ptr<SimulatedMixer> FromSetting(std::string_view setting, std::string& error);
  /// The mixer of plain `sim`.
  static std::unique_ptr<SimulatedMixer> Full();

  std::uint32_t getValues(std::uint32_t controlId, std::span<std::uint32_t> values) override;
  std::uint32_t setValues(std::uint32_t controlId, std::span<const std::uint32_t> values) override;

  /// For tests: another program sets a control; the change listener hears of it.
  /// False for a control the mixer lacks.
  bool changeFromOutside(std::uint32_t controlId, Values values);
  /// For tests: what a control holds now.
  std::optional<Values> valuesOf(std::uint32_t controlId) const;

 private:
  using Control = simulated_detail::Control;
};

}  // namespace platform::mixer_devices
