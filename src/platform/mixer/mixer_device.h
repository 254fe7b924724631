// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the mixer API stand-in drives: one mixer device, whatever is behind it.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "platform/mixer/mixer_api.h"

namespace platform::mixer {

struct MixerLine {
  std::uint32_t lineId = 0;  // never 0 for a real line
  std::uint32_t componentType = 0;
  std::uint32_t channels = 2;
  std::uint32_t controls = 0;     // controls on this line
  std::uint32_t connections = 0;  // source lines of a destination
  std::string shortName;
  std::string name;
};

struct MixerControl {
  std::uint32_t controlId = 0;  // never 0 for a real control
  std::uint32_t controlType = 0;
  std::uint32_t multipleItems = 0;
  std::int32_t minimum = 0;
  std::int32_t maximum = kMixerLevelMax;
  std::string shortName;
  std::string name;
};

/// One mixer device. Results are MMRESULT codes (0 = accepted).
class MixerDevice {
 public:
  virtual ~MixerDevice() = default;
  virtual std::optional<MixerLine> lineByComponentType(std::uint32_t componentType) = 0;
  /// The line a lookup by component type handed out; by default asks for each line kind a device can have.
  virtual std::optional<MixerLine> lineById(std::uint32_t lineId);
  virtual std::optional<MixerControl> controlByType(std::uint32_t lineId, std::uint32_t controlType) = 0;
  /// Reads one value per requested channel: one channel reads the first, two read left then right.
  virtual std::uint32_t getValues(std::uint32_t controlId, std::span<std::uint32_t> values) = 0;
  /// One value sets every channel alike; two set left then right.
  virtual std::uint32_t setValues(std::uint32_t controlId, std::span<const std::uint32_t> values) = 0;

  /// Told, from any thread, the id of a control that something other than
  /// this program's own writes changed.
  using ChangeListener = std::function<void(std::uint32_t controlId)>;
  virtual void setChangeListener(ChangeListener listener) {
    std::lock_guard lock(listenerMutex_);
    listener_ = std::move(listener);
  }

 protected:
  void notifyChanged(std::uint32_t controlId) {
    std::lock_guard lock(listenerMutex_);
    if (listener_) listener_(controlId);
  }

 private:
  std::mutex listenerMutex_;
  ChangeListener listener_;
};

}  // namespace platform::mixer
