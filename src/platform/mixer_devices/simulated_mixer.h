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

#include "platform/mixer/mixer_device.h"

namespace platform::mixer_devices {

class SimulatedMixer final : public mixer::MixerDevice {
 public:
  using Values = std::array<std::uint32_t, 2>;  // left, right

  static constexpr std::uint32_t kDefaultLevel = 32768;

  /// The mixer a setting describes. nullptr for `sim:none` (error left empty)
  /// and for a malformed setting (error names the offending text).
  static std::unique_ptr<SimulatedMixer> FromSetting(std::string_view setting, std::string& error);
  /// The mixer of plain `sim`.
  static std::unique_ptr<SimulatedMixer> Full();

  std::optional<mixer::MixerLine> lineByComponentType(std::uint32_t componentType) override;
  std::optional<mixer::MixerLine> lineById(std::uint32_t lineId) override;
  std::optional<mixer::MixerControl> controlByType(std::uint32_t lineId, std::uint32_t controlType) override;
  std::uint32_t getValues(std::uint32_t controlId, std::span<std::uint32_t> values) override;
  std::uint32_t setValues(std::uint32_t controlId, std::span<const std::uint32_t> values) override;

  /// For tests: the identifier of a control, 0 when the mixer lacks it.
  std::uint32_t controlIdOf(std::uint32_t componentType, std::uint32_t controlType) const;
  /// For tests: what a control holds now.
  std::optional<Values> valuesOf(std::uint32_t controlId) const;

 private:
  struct Control {
    mixer::MixerControl description;
    Values values{};
  };
  struct Line {
    mixer::MixerLine description;
    std::vector<Control> controls;
  };

  const Line* findLine(std::uint32_t lineId) const;
  Control* findControl(std::uint32_t controlId);
  const Control* findControl(std::uint32_t controlId) const;
  mixer::MixerLine described(const Line& line) const;

  std::vector<Line> lines_;
};

}  // namespace platform::mixer_devices
