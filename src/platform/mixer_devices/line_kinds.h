// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The lines a mixer device can offer: the key a simulated mixer's setting
// names each by, the names it shows, and the ALSA simple-mixer elements that
// can serve it. The one list every device reads.
#include <array>
#include <cstdint>
#include <string_view>

#include "platform/mixer/mixer_api.h"

namespace platform::mixer_devices {

struct LineKind {
  std::uint32_t componentType;
  std::string_view simKey;  // as written in ORVEX_MIXER=sim:...
  std::string_view shortName;
  std::string_view name;
  /// ALSA hands elements out in this order, so a line earlier in it takes an
  /// element before a later one can: the speakers first, so falling back to
  /// PCM there leaves wave out without it.
  int alsaOrder;
  std::array<std::string_view, 5> alsaElements;  // best first; empty ones unused
};

// In the order plain `sim` builds them (and numbers their lines).
inline constexpr LineKind kLineKinds[] = {
    {MIXERLINE_COMPONENTTYPE_DST_SPEAKERS,
     "speakers",
     "Speakers",
     "Speakers",
     0,
     {"Master", "Speaker", "Headphone", "Front", "PCM"}},
    {MIXERLINE_COMPONENTTYPE_SRC_DIGITAL,
     "digital",
     "Digital",
     "Digital In",
     9,
     {"IEC958", "SPDIF In", "Digital In"}},
    {MIXERLINE_COMPONENTTYPE_SRC_LINE, "line", "Line", "Line In", 3, {"Line"}},
    {MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE,
     "microphone",
     "Mic",
     "Microphone",
     4,
     {"Mic", "Front Mic", "Rear Mic", "Internal Mic"}},
    {MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER, "synthesizer", "Synth", "Synthesizer", 7, {"Synth", "FM", "Music"}},
    {MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC, "compactdisc", "CD", "CD Audio", 2, {"CD"}},
    {MIXERLINE_COMPONENTTYPE_SRC_TELEPHONE, "telephone", "Phone", "Telephone", 6, {"Phone"}},
    {MIXERLINE_COMPONENTTYPE_SRC_PCSPEAKER, "pcspeaker", "PC Spk", "PC Speaker", 8, {"PC Speaker", "Beep"}},
    {MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, "waveout", "Wave", "Wave Out", 1, {"PCM", "Wave"}},
    {MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY, "auxiliary", "Aux", "Auxiliary", 5, {"Aux"}},
};

}  // namespace platform::mixer_devices
