// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The lines and controls of a mixer device and the look-ups the mixer API
// makes on them, shared by the devices; each device adds its reads and writes.
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "platform/mixer/mixer_api.h"
#include "platform/mixer/mixer_device.h"

namespace platform::mixer_devices {

/// `Control` holds a `description` and whatever the device needs to read and
/// write it; `LineData` is what the device keeps per line. Identifiers count
/// from 1 in the order lines and controls are added, so the same build gives
/// the same identifiers.
template <typename Control, typename LineData = std::monostate>
class MixerCatalogue : public mixer::MixerDevice {
 public:
  std::optional<mixer::MixerLine> lineByComponentType(std::uint32_t componentType) override {
    if (const Line* line = findLineOfType(componentType)) return described(*line);
    return std::nullopt;
  }
  std::optional<mixer::MixerLine> lineById(std::uint32_t lineId) override {
    if (const Line* line = findLine(lineId)) return described(*line);
    return std::nullopt;
  }
  std::optional<mixer::MixerControl> controlByType(std::uint32_t lineId, std::uint32_t controlType) override {
    const Line* line = findLine(lineId);
    if (const Control* control = line != nullptr ? findControlOfType(*line, controlType) : nullptr)
      return control->description;
    return std::nullopt;
  }

  /// For tests: the identifier of a control, 0 when the mixer lacks it.
  std::uint32_t controlIdOf(std::uint32_t componentType, std::uint32_t controlType) const {
    const Line* line = findLineOfType(componentType);
    const Control* control = line != nullptr ? findControlOfType(*line, controlType) : nullptr;
    return control != nullptr ? control->description.controlId : 0;
  }

 protected:
  struct Line {
    mixer::MixerLine description;
    std::vector<std::uint32_t> controlIds;
    LineData data;
  };

  /// The reference holds until the next addLine().
  Line& addLine(mixer::MixerLine description, LineData data = {}) {
    description.lineId = static_cast<std::uint32_t>(lines_.size() + 1);
    lines_.push_back(Line{std::move(description), {}, std::move(data)});
    return lines_.back();
  }
  void addControl(Line& line, Control control) {
    control.description.controlId = static_cast<std::uint32_t>(controls_.size() + 1);
    line.controlIds.push_back(control.description.controlId);
    controls_.push_back(std::move(control));
  }

  const std::vector<Line>& lines() const { return lines_; }
  const Line* findLineOfType(std::uint32_t componentType) const {
    for (const Line& line : lines_)
      if (line.description.componentType == componentType) return &line;
    return nullptr;
  }
  const Control* findControl(std::uint32_t controlId) const {
    if (controlId == 0 || controlId > controls_.size()) return nullptr;
    return &controls_[controlId - 1];
  }
  Control* findControl(std::uint32_t controlId) {
    return const_cast<Control*>(std::as_const(*this).findControl(controlId));
  }

 private:
  const Line* findLine(std::uint32_t lineId) const {
    if (lineId == 0 || lineId > lines_.size()) return nullptr;
    return &lines_[lineId - 1];
  }
  const Control* findControlOfType(const Line& line, std::uint32_t controlType) const {
    for (std::uint32_t id : line.controlIds)
      if (controls_[id - 1].description.controlType == controlType) return &controls_[id - 1];
    return nullptr;
  }
  mixer::MixerLine described(const Line& line) const {
    mixer::MixerLine description = line.description;
    description.controls = static_cast<std::uint32_t>(line.controlIds.size());
    // The speakers are the one destination; every other line is its source.
    if (description.componentType == MIXERLINE_COMPONENTTYPE_DST_SPEAKERS)
      description.connections = static_cast<std::uint32_t>(lines_.size() - 1);
    return description;
  }

  std::vector<Line> lines_;
  std::vector<Control> controls_;  // controls_[id - 1]
};

}  // namespace platform::mixer_devices
