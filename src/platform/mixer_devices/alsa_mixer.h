// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The mixer of an ALSA device, through ALSA's simple mixer: each line is one
// element (alsa_mapping.h says which), its volume the element's playback
// volume and its mute the element's playback switch, inverted. A device
// without a CD element gets a CD audio line in software: the digital CD
// player's own gain and mute (SoftwareCdLine).
//
// Once open, the device is reached only from a thread of its own: reads
// answer at once with what the device last said, writes are handed over
// (the latest per control) and made there, so a slow or frozen sound server
// never holds the caller. That thread also watches the mixer's poll
// descriptors and tells the change listener of levels others set.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/mixer_devices/alsa_mapping.h"
#include "platform/mixer_devices/mixer_catalogue.h"

// ALSA's own opaque types, so this header needs no ALSA include.
typedef struct _snd_mixer snd_mixer_t;            // NOLINT(bugprone-reserved-identifier)
typedef struct _snd_mixer_elem snd_mixer_elem_t;  // NOLINT(bugprone-reserved-identifier)

namespace platform::mixer_devices {

namespace alsa_detail {
enum class Kind { Volume, Switch, SoftwareVolume, SoftwareMute };
struct Control {
  mixer::MixerControl description;
  Kind kind = Kind::Volume;
  snd_mixer_elem_t* element = nullptr;  // owned by the mixer
};
}  // namespace alsa_detail

// Per line: the ALSA element behind it, empty for the software CD line.
class AlsaMixer final : public MixerCatalogue<alsa_detail::Control, std::string> {
 public:
  /// Opens the mixer of an ALSA device ("default", "hw:0", "pulse", ...).
  /// nullptr when it cannot be opened; `error` then says why.
  static std::unique_ptr<AlsaMixer> Open(const std::string& device, std::string& error);
  ~AlsaMixer() override;

  std::uint32_t getValues(std::uint32_t controlId, std::span<std::uint32_t> values) override;
  std::uint32_t setValues(std::uint32_t controlId, std::span<const std::uint32_t> values) override;
  void setChangeListener(ChangeListener listener) override;

  /// The ALSA element behind a line, empty for the software CD line or a
  /// line the device lacks.
  std::string elementOf(std::uint32_t componentType) const;

 private:
  struct MixerCloser {
    void operator()(snd_mixer_t* mixer) const;
  };
  using MixerPtr = std::unique_ptr<snd_mixer_t, MixerCloser>;
  struct Worker;

  using Kind = alsa_detail::Kind;
  using Control = alsa_detail::Control;

  explicit AlsaMixer(MixerPtr mixer);
  void build();
  Line& addLine(std::uint32_t componentType, const std::string& element, std::uint32_t channels,
                const std::string& shortName, std::string name);
  void addControl(Line& line, std::uint32_t controlType, Kind kind, snd_mixer_elem_t* element, std::string name);

  // Set up on the opening thread; from start() on only the worker touches the mixer.
  std::shared_ptr<Worker> worker_;
};

}  // namespace platform::mixer_devices
