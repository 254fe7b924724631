#include "platform/mixer_devices/alsa_mixer.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <map>

#include "platform/mixer/mixer_api.h"
#include "platform/mixer_devices/software_cd_line.h"

namespace platform::mixer_devices {
namespace {

using alsa::ChannelLevels;

constexpr std::size_t kShortNameMax = 15;  // szShortName holds 16 bytes with its NUL

// Channels of an element as the mixer API sees them: left, right. A mono
// element shows its one channel as both.
std::array<snd_mixer_selem_channel_id_t, 2> PlaybackChannels(snd_mixer_elem_t* element) {
  if (snd_mixer_selem_is_playback_mono(element)) return {SND_MIXER_SCHN_MONO, SND_MIXER_SCHN_MONO};
  const bool right = snd_mixer_selem_has_playback_channel(element, SND_MIXER_SCHN_FRONT_RIGHT);
  return {SND_MIXER_SCHN_FRONT_LEFT, right ? SND_MIXER_SCHN_FRONT_RIGHT : SND_MIXER_SCHN_FRONT_LEFT};
}

bool ValidChannelCount(std::size_t count) { return count == 1 || count == 2; }

}  // namespace

void AlsaMixer::MixerCloser::operator()(snd_mixer_t* mixer) const { snd_mixer_close(mixer); }

AlsaMixer::~AlsaMixer() = default;

std::unique_ptr<AlsaMixer> AlsaMixer::Open(const std::string& device, std::string& error) {
  error.clear();
  const auto fail = [&](const char* step, int rc) {
    error = "cannot open the ALSA mixer \"" + device + "\" (" + step + ": " + snd_strerror(rc) + ")";
    return nullptr;
  };
  snd_mixer_t* raw = nullptr;
  int rc = snd_mixer_open(&raw, 0);
  if (rc < 0) return fail("snd_mixer_open", rc);
  MixerPtr mixer(raw);
  if ((rc = snd_mixer_attach(mixer.get(), device.c_str())) < 0) return fail("attach", rc);
  if ((rc = snd_mixer_selem_register(mixer.get(), nullptr, nullptr)) < 0) return fail("register", rc);
  if ((rc = snd_mixer_load(mixer.get())) < 0) return fail("load", rc);
  std::unique_ptr<AlsaMixer> result(new AlsaMixer(std::move(mixer)));
  result->build();
  return result;
}

void AlsaMixer::build() {
  // Index 0 of each name; a card's second "Mic" and the like stay unused.
  std::map<std::string, snd_mixer_elem_t*> playback;  // elements with a playback volume or switch
  std::vector<std::string> names;
  for (snd_mixer_elem_t* e = snd_mixer_first_elem(mixer_.get()); e != nullptr; e = snd_mixer_elem_next(e)) {
    if (!snd_mixer_selem_is_active(e) || snd_mixer_selem_get_index(e) != 0) continue;
    if (!snd_mixer_selem_has_playback_volume(e) && !snd_mixer_selem_has_playback_switch(e)) continue;
    std::string name = snd_mixer_selem_get_name(e);
    if (playback.emplace(name, e).second) names.push_back(name);
  }

  const std::vector<alsa::Assignment> assigned = alsa::AssignLineElements(names);
  for (const alsa::LineCandidates& candidates : alsa::LineTable()) {
    const std::uint32_t type = candidates.componentType;
    auto it = std::find_if(assigned.begin(), assigned.end(),
                           [&](const alsa::Assignment& a) { return a.componentType == type; });
    if (it == assigned.end()) {
      if (type == MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC) {
        Line& line = addLine(type, "", 2, "CD", "CD Audio");
        addControl(line, MIXERCONTROL_CONTROLTYPE_VOLUME, Kind::SoftwareVolume, nullptr, "CD Audio Volume");
        addControl(line, MIXERCONTROL_CONTROLTYPE_MUTE, Kind::SoftwareMute, nullptr, "CD Audio Mute");
      }
      continue;
    }
    snd_mixer_elem_t* element = playback.at(it->element);
    const std::uint32_t channels = snd_mixer_selem_is_playback_mono(element) ? 1 : 2;
    Line& line = addLine(type, it->element, channels, it->element, it->element);
    if (snd_mixer_selem_has_playback_volume(element))
      addControl(line, MIXERCONTROL_CONTROLTYPE_VOLUME, Kind::Volume, element, it->element + " Volume");
    if (snd_mixer_selem_has_playback_switch(element))
      addControl(line, MIXERCONTROL_CONTROLTYPE_MUTE, Kind::Switch, element, it->element + " Mute");
    if (type != MIXERLINE_COMPONENTTYPE_DST_SPEAKERS) continue;

    std::vector<std::string> withVolume;
    for (const std::string& name : names)
      if (snd_mixer_selem_has_playback_volume(playback.at(name))) withVolume.push_back(name);
    if (auto bass = alsa::FindElement(withVolume, alsa::BassNames()))
      addControl(line, MIXERCONTROL_CONTROLTYPE_BASS, Kind::Volume, playback.at(*bass), *bass);
    if (auto treble = alsa::FindElement(withVolume, alsa::TrebleNames()))
      addControl(line, MIXERCONTROL_CONTROLTYPE_TREBLE, Kind::Volume, playback.at(*treble), *treble);
  }
}

AlsaMixer::Line& AlsaMixer::addLine(std::uint32_t componentType, const std::string& element,
                                    std::uint32_t channels, std::string shortName, std::string name) {
  mixer::MixerLine description;
  description.componentType = componentType;
  description.channels = channels;
  description.shortName = shortName.substr(0, kShortNameMax);
  description.name = std::move(name);
  return MixerCatalogue::addLine(std::move(description), element);
}

void AlsaMixer::addControl(Line& line, std::uint32_t controlType, Kind kind, snd_mixer_elem_t* element,
                           std::string name) {
  Control control;
  control.description.controlType = controlType;
  control.description.minimum = 0;
  control.description.maximum = controlType == MIXERCONTROL_CONTROLTYPE_MUTE ? 1 : kMixerLevelMax;
  control.description.shortName = name.substr(0, kShortNameMax);
  control.description.name = std::move(name);
  control.kind = kind;
  control.element = element;
  MixerCatalogue::addControl(line, std::move(control));
}

std::string AlsaMixer::elementOf(std::uint32_t componentType) const {
  const Line* line = findLineOfType(componentType);
  return line != nullptr ? line->data : std::string();
}

std::uint32_t AlsaMixer::getValues(std::uint32_t controlId, std::span<std::uint32_t> values) {
  Control* control = findControl(controlId);
  if (control == nullptr) return MIXERR_INVALCONTROL;
  if (!ValidChannelCount(values.size())) return MMSYSERR_INVALPARAM;
  SoftwareCdLine& cd = SoftwareCdLine::Instance();
  switch (control->kind) {
    case Kind::Volume: return getVolume(*control, values);
    case Kind::Switch: return getSwitch(*control, values);
    case Kind::SoftwareVolume:
      values[0] = cd.left();
      if (values.size() == 2) values[1] = cd.right();
      return MMSYSERR_NOERROR;
    case Kind::SoftwareMute:
      std::fill(values.begin(), values.end(), cd.muted() ? 1u : 0u);
      return MMSYSERR_NOERROR;
  }
  return MMSYSERR_ERROR;
}

std::uint32_t AlsaMixer::setValues(std::uint32_t controlId, std::span<const std::uint32_t> values) {
  Control* control = findControl(controlId);
  if (control == nullptr) return MIXERR_INVALCONTROL;
  if (!ValidChannelCount(values.size())) return MMSYSERR_INVALPARAM;
  switch (control->kind) {
    case Kind::Volume: return setVolume(*control, values);
    case Kind::Switch: return setSwitch(*control, values);
    case Kind::SoftwareVolume: {
      const auto levels = ChannelLevels(values, false);
      SoftwareCdLine::Instance().setVolume(levels[0], levels[1]);
      return MMSYSERR_NOERROR;
    }
    case Kind::SoftwareMute:
      SoftwareCdLine::Instance().setMuted(values[0] != 0);
      return MMSYSERR_NOERROR;
  }
  return MMSYSERR_ERROR;
}

std::uint32_t AlsaMixer::getVolume(Control& control, std::span<std::uint32_t> values) {
  // Takes in changes made by others (another mixer, the sound server) since the last call.
  snd_mixer_handle_events(mixer_.get());
  long minimum = 0, maximum = 0;
  if (snd_mixer_selem_get_playback_volume_range(control.element, &minimum, &maximum) < 0)
    return MMSYSERR_ERROR;
  const auto channels = PlaybackChannels(control.element);
  for (std::size_t i = 0; i < values.size(); ++i) {
    long raw = 0;
    if (snd_mixer_selem_get_playback_volume(control.element, channels[i], &raw) < 0) return MMSYSERR_ERROR;
    values[i] = control.memory[i].read(raw, minimum, maximum);
  }
  return MMSYSERR_NOERROR;
}

std::uint32_t AlsaMixer::setVolume(Control& control, std::span<const std::uint32_t> values) {
  long minimum = 0, maximum = 0;
  if (snd_mixer_selem_get_playback_volume_range(control.element, &minimum, &maximum) < 0)
    return MMSYSERR_ERROR;
  const bool mono = snd_mixer_selem_is_playback_mono(control.element);
  const auto levels = ChannelLevels(values, mono);
  const auto channels = PlaybackChannels(control.element);
  int rc = 0;
  if (values.size() == 1 || mono) {
    rc = snd_mixer_selem_set_playback_volume_all(control.element, alsa::LevelToRaw(levels[0], minimum, maximum));
  } else {
    for (std::size_t i = 0; i < 2 && rc >= 0; ++i)
      rc = snd_mixer_selem_set_playback_volume(control.element, channels[i],
                                               alsa::LevelToRaw(levels[i], minimum, maximum));
  }
  if (rc < 0) {
    for (auto& memory : control.memory) memory.forget();
    return MMSYSERR_ERROR;
  }
  // Remember the raw value each channel holds now: the element may have
  // rounded what it was given to its own steps.
  for (std::size_t i = 0; i < 2; ++i) {
    long raw = 0;
    if (snd_mixer_selem_get_playback_volume(control.element, channels[i], &raw) >= 0)
      control.memory[i].remember(levels[i], raw);
    else
      control.memory[i].forget();
  }
  return MMSYSERR_NOERROR;
}

std::uint32_t AlsaMixer::getSwitch(Control& control, std::span<std::uint32_t> values) {
  snd_mixer_handle_events(mixer_.get());
  const auto channels = PlaybackChannels(control.element);
  for (std::size_t i = 0; i < values.size(); ++i) {
    int on = 0;
    if (snd_mixer_selem_get_playback_switch(control.element, channels[i], &on) < 0) return MMSYSERR_ERROR;
    values[i] = on ? 0 : 1;  // mute is the switch turned off
  }
  return MMSYSERR_NOERROR;
}

std::uint32_t AlsaMixer::setSwitch(Control& control, std::span<const std::uint32_t> values) {
  int rc = 0;
  if (values.size() == 1 || snd_mixer_selem_is_playback_mono(control.element)) {
    rc = snd_mixer_selem_set_playback_switch_all(control.element, values[0] != 0 ? 0 : 1);
  } else {
    const auto channels = PlaybackChannels(control.element);
    for (std::size_t i = 0; i < 2 && rc >= 0; ++i)
      rc = snd_mixer_selem_set_playback_switch(control.element, channels[i], values[i] != 0 ? 0 : 1);
  }
  return rc < 0 ? MMSYSERR_ERROR : MMSYSERR_NOERROR;
}

}  // namespace platform::mixer_devices
