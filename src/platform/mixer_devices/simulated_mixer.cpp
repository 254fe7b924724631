// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/mixer_devices/simulated_mixer.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <utility>

#include "platform/mixer/mixer_api.h"
#include "platform/mixer_devices/line_kinds.h"

namespace platform::mixer_devices {
namespace {

// Turns a textual mixer setting into an in-memory mixer and serves reads and writes of its
// controls. FromSetting checks the text piece by piece against the two key tables and fills the
// inherited catalogue as it goes, so a bad entry ends the build and the half-built mixer is
// dropped. The full mixer takes the same path from a setting generated out of the line table.
// Afterwards the catalogue finds a control by its identifier, and the value methods work on its
// left and right pair.
struct ControlKind {
  std::string_view key;
  std::uint32_t controlType;
  std::string_view name;
};

constexpr ControlKind kControlKinds[] = {
    {"volume", MIXERCONTROL_CONTROLTYPE_VOLUME, "Volume"},
    {"mute", MIXERCONTROL_CONTROLTYPE_MUTE, "Mute"},
    {"bass", MIXERCONTROL_CONTROLTYPE_BASS, "Bass"},
    {"treble", MIXERCONTROL_CONTROLTYPE_TREBLE, "Treble"},
};

const LineKind* FindLineKind(std::string_view key) {
  for (const LineKind& kind : kLineKinds)
    if (kind.simKey == key) return &kind;
  return nullptr;
}

const ControlKind* FindControlKind(std::string_view key) {
  for (const ControlKind& kind : kControlKinds)
    if (kind.key == key) return &kind;
  return nullptr;
}

bool IsMute(std::uint32_t controlType) { return controlType == MIXERCONTROL_CONTROLTYPE_MUTE; }

// Quoting makes even an empty piece visible in an error, as "".
std::string Quoted(std::string_view text) {
  std::string quoted(1, '"');
  quoted.append(text).push_back('"');
  return quoted;
}

// A decimal number from INT32_MIN to UINT32_MAX, kept as its 32-bit pattern.
std::optional<std::uint32_t> ParseValue(std::string_view text) {
  // The sign is cut off first so the digit test covers all that remains: "-", "+5" and "--5" are
  // refused.
  const bool negative = !text.empty() && text.front() == '-';
  const std::string_view digits = negative ? text.substr(1) : text;
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  // The digits alone can still overflow 64 bits, which from_chars reports through ec.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (negative) {
    if (magnitude > 0x80000000u) return std::nullopt;
    // Negating in 64 bits keeps the lowest value, -2147483648, representable; the cast then wraps,
    // so -5 becomes 4294967291.
    return static_cast<std::uint32_t>(-static_cast<std::int64_t>(magnitude));
  }
  if (magnitude > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(magnitude);
}

// Empty parts are kept, so "a,,b" gives three parts and a trailing separator gives an empty last
// one; the caller can then reject them. The parts are views into the text, which must outlive
// them.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

}  // namespace

std::unique_ptr<SimulatedMixer> SimulatedMixer::Full() {
  // Spelled out entry by entry, since passing plain "sim" to FromSetting would come straight back
  // here.
  std::string setting = "sim:";
  for (const LineKind& kind : kLineKinds) {
    // The prefix is four characters long, so only the first line goes without a comma.
    if (setting.size() > 4) setting += ',';
    setting += kind.simKey;
    setting +=
        kind.componentType == MIXERLINE_COMPONENTTYPE_DST_SPEAKERS ? "=volume+mute+bass+treble" : "=volume+mute";
  }
  std::string error;
  return FromSetting(setting, error);
}

std::unique_ptr<SimulatedMixer> SimulatedMixer::FromSetting(std::string_view setting, std::string& error) {
  error.clear();
  if (setting == "sim") return Full();
  if (setting == "sim:none") return nullptr;
  // Returns nullptr so that a caller can report and leave in one statement. For "sim:foo=volume"
  // the error reads: ORVEX_MIXER: unknown line "foo" in "sim:foo=volume".
  const auto fail = [&](std::string_view what, std::string_view part) {
    error = "ORVEX_MIXER: " + std::string(what) + " " + Quoted(part) + " in " + Quoted(setting);
    return nullptr;
  };
  if (!setting.starts_with("sim:")) return fail("not a simulated mixer", setting);
  const std::string_view entries = setting.substr(4);
  if (entries.empty()) return fail("no lines listed", setting);

  auto mixer = std::make_unique<SimulatedMixer>();
  for (std::string_view entry : Split(entries, ',')) {
    if (entry.empty()) return fail("empty line entry", entry);
    const std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos) return fail("line entry without '='", entry);
    const LineKind* lineKind = FindLineKind(entry.substr(0, equals));
    if (lineKind == nullptr) return fail("unknown line", entry.substr(0, equals));
    // Checked before addLine, because look-ups by component type return the first match and a
    // second such line could not be reached that way.
    if (mixer->lineByComponentType(lineKind->componentType)) return fail("line listed twice", lineKind->simKey);

    mixer::MixerLine description;
    description.componentType = lineKind->componentType;
    description.channels = 2;
    description.shortName = lineKind->shortName;
    description.name = lineKind->name;
    // The reference stays good through the control loop below, which adds controls but no lines.
    Line& line = mixer->addLine(std::move(description));

    const std::string_view controls = entry.substr(equals + 1);
    if (controls.empty()) return fail("line without controls", entry);
    for (std::string_view item : Split(controls, '+')) {
      const std::size_t colon = item.find(':');
      // Without a colon, find gives npos and substr takes the whole item as the key.
      const ControlKind* controlKind = FindControlKind(item.substr(0, colon));
      if (controlKind == nullptr) return fail("unknown control", item.substr(0, colon));
      if (mixer->controlByType(line.description.lineId, controlKind->controlType))
        return fail("control listed twice", item);

      const bool mute = IsMute(controlKind->controlType);
      Values values{mute ? 0u : kDefaultLevel, mute ? 0u : kDefaultLevel};
      if (colon != std::string_view::npos) {
        const std::string_view valueText = item.substr(colon + 1);
        const std::size_t slash = valueText.find('/');
        const auto left = ParseValue(valueText.substr(0, slash));
        // One value serves both channels. With a slash both sides must parse, so "100/" and
        // "1/2/3" are bad values.
        const auto right = slash == std::string_view::npos ? left : ParseValue(valueText.substr(slash + 1));
        if (!left || !right) return fail("bad value", item);
        // The comparison is unsigned, so a mute of -1, held as 4294967295, is refused as well.
        if (mute && (slash != std::string_view::npos || *left > 1)) return fail("mute takes 0 or 1", item);
        values = {*left, *right};
      }

      Control control;
      control.description.controlType = controlKind->controlType;
      control.description.multipleItems = 0;
      control.description.minimum = 0;
      control.description.maximum = mute ? 1 : kMixerLevelMax;
      control.description.shortName = controlKind->name;
      control.description.name = std::string(lineKind->name) + " " + std::string(controlKind->name);
      control.values = values;
      mixer->addControl(line, std::move(control));
    }
  }
  return mixer;
}

std::uint32_t SimulatedMixer::getValues(std::uint32_t controlId, std::span<std::uint32_t> values) {
  const Control* control = findControl(controlId);
  if (control == nullptr) return MIXERR_INVALCONTROL;
  if (values.size() != 1 && values.size() != 2) return MMSYSERR_INVALPARAM;
  // A caller asking for one value gets the left channel.
  std::copy_n(control->values.begin(), values.size(), values.begin());
  return MMSYSERR_NOERROR;
}

std::uint32_t SimulatedMixer::setValues(std::uint32_t controlId, std::span<const std::uint32_t> values) {
  Control* control = findControl(controlId);
  if (control == nullptr) return MIXERR_INVALCONTROL;
  if (values.size() != 1 && values.size() != 2) return MMSYSERR_INVALPARAM;
  const bool mute = IsMute(control->description.controlType);
  for (std::size_t channel = 0; channel < control->values.size(); ++channel) {
    // A single value is spread to both channels; two go to left and right in turn.
    const std::uint32_t value = values[values.size() == 1 ? 0 : channel];
    // Any nonzero mute is stored as 1, while levels are stored as given, even above the control's
    // maximum.
    control->values[channel] = mute ? (value != 0 ? 1u : 0u) : value;
  }
  return MMSYSERR_NOERROR;
}

bool SimulatedMixer::changeFromOutside(std::uint32_t controlId, Values values) {
  Control* control = findControl(controlId);
  if (control == nullptr) return false;
  // Stored before the notification, so a listener that reads the control back sees the new values.
  // Unlike setValues, this keeps a mute value as given.
  control->values = values;
  notifyChanged(controlId);
  return true;
}

std::optional<SimulatedMixer::Values> SimulatedMixer::valuesOf(std::uint32_t controlId) const {
  if (const Control* control = findControl(controlId)) return control->values;
  return std::nullopt;
}

}  // namespace platform::mixer_devices
