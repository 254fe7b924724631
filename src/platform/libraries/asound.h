// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// alsa-lib: the PCM and mixer devices, opened when first needed.
#include <alsa/asoundlib.h>

#include "platform/libraries/library.h"

// The functions the platform calls (the sizes that the headers'
// snd_pcm_*_alloca macros ask for included).
#define ORVEX_ASOUND_FUNCTIONS(X)              \
  X(snd_lib_error_set_handler)                 \
  X(snd_mixer_attach)                          \
  X(snd_mixer_close)                           \
  X(snd_mixer_elem_next)                       \
  X(snd_mixer_first_elem)                      \
  X(snd_mixer_handle_events)                   \
  X(snd_mixer_load)                            \
  X(snd_mixer_open)                            \
  X(snd_mixer_poll_descriptors)                \
  X(snd_mixer_poll_descriptors_count)          \
  X(snd_mixer_poll_descriptors_revents)        \
  X(snd_mixer_selem_get_index)                 \
  X(snd_mixer_selem_get_name)                  \
  X(snd_mixer_selem_get_playback_switch)       \
  X(snd_mixer_selem_get_playback_volume)       \
  X(snd_mixer_selem_get_playback_volume_range) \
  X(snd_mixer_selem_has_playback_channel)      \
  X(snd_mixer_selem_has_playback_switch)       \
  X(snd_mixer_selem_has_playback_volume)       \
  X(snd_mixer_selem_is_active)                 \
  X(snd_mixer_selem_is_playback_mono)          \
  X(snd_mixer_selem_register)                  \
  X(snd_mixer_selem_set_playback_switch)       \
  X(snd_mixer_selem_set_playback_switch_all)   \
  X(snd_mixer_selem_set_playback_volume)       \
  X(snd_mixer_selem_set_playback_volume_all)   \
  X(snd_pcm_avail_update)                      \
  X(snd_pcm_close)                             \
  X(snd_pcm_delay)                             \
  X(snd_pcm_drop)                              \
  X(snd_pcm_get_params)                        \
  X(snd_pcm_hw_params)                         \
  X(snd_pcm_hw_params_any)                     \
  X(snd_pcm_hw_params_can_pause)               \
  X(snd_pcm_hw_params_set_access)              \
  X(snd_pcm_hw_params_set_buffer_time_near)    \
  X(snd_pcm_hw_params_set_channels)            \
  X(snd_pcm_hw_params_set_format)              \
  X(snd_pcm_hw_params_set_period_time_near)    \
  X(snd_pcm_hw_params_set_rate)                \
  X(snd_pcm_hw_params_set_rate_resample)       \
  X(snd_pcm_hw_params_sizeof)                  \
  X(snd_pcm_open)                              \
  X(snd_pcm_pause)                             \
  X(snd_pcm_poll_descriptors)                  \
  X(snd_pcm_poll_descriptors_count)            \
  X(snd_pcm_poll_descriptors_revents)          \
  X(snd_pcm_prepare)                           \
  X(snd_pcm_recover)                           \
  X(snd_pcm_start)                             \
  X(snd_pcm_state)                             \
  X(snd_pcm_sw_params)                         \
  X(snd_pcm_sw_params_current)                 \
  X(snd_pcm_sw_params_set_avail_min)           \
  X(snd_pcm_sw_params_set_start_threshold)     \
  X(snd_pcm_sw_params_sizeof)                  \
  X(snd_pcm_wait)                              \
  X(snd_pcm_writei)                            \
  X(snd_strerror)

namespace platform::libraries {

// Turns the list above into a struct with one function pointer per entry, each named and typed
// like the alsa-lib function it stands for. X(snd_strerror), for example, becomes a null member
// snd_strerror of that function's pointer type, and resolve() fills it by looking up the string
// "snd_strerror". AsoundLibrary() builds the table around this struct, and Asound() hands it out
// for calls such as Asound().snd_pcm_open(...). One function that can't be found makes the whole
// table unavailable and sets its pointers back to null, so an entry added to the list becomes a
// requirement on the installed library. An entry must also be declared by the included header, or
// decltype does not compile.
ORVEX_LIBRARY_API(AsoundApi, ORVEX_ASOUND_FUNCTIONS);

/// Loaded by the first call, on whichever thread makes it.
const LibraryTable<AsoundApi>& AsoundLibrary();
/// The functions, once AsoundLibrary() has loaded.
inline const AsoundApi& Asound() { return AsoundLibrary().api(); }

}  // namespace platform::libraries
