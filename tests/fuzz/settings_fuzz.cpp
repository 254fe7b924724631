// SPDX-License-Identifier: GPL-3.0-or-later
// The device settings: ORVEX_CDAUDIO=sim:... and ORVEX_MIXER=sim:.... The
// first byte picks the parser; a setting that parses is then opened and its
// device asked everything the program asks. Every input is also read as an
// IMAGE|DEVICE (a command line's, a second start's, an MPRIS OpenUri's), and
// a path read must come back from its own file:// URI.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "platform/mci/cd_audio_source.h"
#include "platform/mci/clock.h"
#include "platform/mci/simulated_drive.h"
#include "platform/mixer/mixer_api.h"
#include "platform/mixer_devices/simulated_mixer.h"

namespace {

constexpr std::array<std::uint32_t, 10> kLineTypes = {
    MIXERLINE_COMPONENTTYPE_DST_SPEAKERS,    MIXERLINE_COMPONENTTYPE_SRC_DIGITAL,
    MIXERLINE_COMPONENTTYPE_SRC_LINE,        MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE,
    MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER, MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC,
    MIXERLINE_COMPONENTTYPE_SRC_TELEPHONE,   MIXERLINE_COMPONENTTYPE_SRC_PCSPEAKER,
    MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT,     MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY,
};
constexpr std::array<std::uint32_t, 4> kControlTypes = {
    MIXERCONTROL_CONTROLTYPE_VOLUME, MIXERCONTROL_CONTROLTYPE_MUTE, MIXERCONTROL_CONTROLTYPE_BASS,
    MIXERCONTROL_CONTROLTYPE_TREBLE};

void Drive(std::string_view options) {
  platform::mci::SimulatedDriveOptions parsed;
  std::string error;
  if (!platform::mci::ParseSimulatedDriveOptions(options, parsed, error)) return;
  platform::mci::SimulatedDrive drive(std::move(parsed), std::make_shared<platform::mci::VirtualClock>());
  const auto tracks = drive.tracks();
  drive.status();
  if (!tracks.empty()) {
    const platform::mci::CdTrack& last = tracks.back();
    drive.seek(last.startFrame + last.lengthFrames);
    drive.play(std::nullopt);
    drive.status();
  }
  drive.setDoor(true);
  drive.setDoor(false);
}

void Mixer(std::string_view setting) {
  std::string error;
  auto mixer = platform::mixer_devices::SimulatedMixer::FromSetting(setting, error);
  if (!mixer) return;
  for (std::uint32_t type : kLineTypes) {
    const auto line = mixer->lineByComponentType(type);
    if (!line) continue;
    if (!mixer->lineById(line->lineId)) std::abort();
    for (std::uint32_t controlType : kControlTypes) {
      const auto control = mixer->controlByType(line->lineId, controlType);
      if (!control) continue;
      std::array<std::uint32_t, 2> values{};
      mixer->getValues(control->controlId, values);
      mixer->setValues(control->controlId, std::span<const std::uint32_t>(values.data(), 1));
      mixer->getValues(control->controlId, std::span<std::uint32_t>(values.data(), 1));
    }
  }
}

void Source(std::string_view text) {
  std::string source;
  std::string error;
  if (!platform::mci::ReadCdAudioSource(text, source, error) || !source.starts_with('/')) return;
  // A URI is read up to the same length as any other name.
  const std::string uri = platform::mci::FileUri(source);
  if (uri.size() > platform::mci::kMostSourceBytes) return;
  std::string back;
  if (!platform::mci::ReadCdAudioSource(uri, back, error) || back != source) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  Source(text);
  if (data[0] & 1) {
    Mixer(std::string("sim:").append(text));
    if (text == "sim" || text.starts_with("sim:")) Mixer(text);
  } else {
    Drive(text);
  }
  return 0;
}
