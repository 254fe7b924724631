// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// libpulse, the sound server's client library, opened when first needed.
#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include "platform/libraries/library.h"

// The functions the platform calls (pa_cvolume_set through the header's
// pa_cvolume_reset).
#define ORVEX_PULSE_FUNCTIONS(X)      \
  X(pa_channel_map_init_stereo)       \
  X(pa_context_connect)               \
  X(pa_context_disconnect)            \
  X(pa_context_errno)                 \
  X(pa_context_get_server_info)       \
  X(pa_context_get_state)             \
  X(pa_context_is_pending)            \
  X(pa_context_new_with_proplist)     \
  X(pa_context_ref)                   \
  X(pa_context_set_sink_input_mute)   \
  X(pa_context_set_sink_input_volume) \
  X(pa_context_unref)                 \
  X(pa_cvolume_equal)                 \
  X(pa_cvolume_set)                   \
  X(pa_mainloop_dispatch)             \
  X(pa_mainloop_free)                 \
  X(pa_mainloop_get_api)              \
  X(pa_mainloop_iterate)              \
  X(pa_mainloop_new)                  \
  X(pa_mainloop_poll)                 \
  X(pa_mainloop_prepare)              \
  X(pa_mainloop_set_poll_func)        \
  X(pa_mainloop_wakeup)               \
  X(pa_operation_cancel)              \
  X(pa_operation_get_state)           \
  X(pa_operation_unref)               \
  X(pa_proplist_free)                 \
  X(pa_proplist_new)                  \
  X(pa_proplist_sets)                 \
  X(pa_rtclock_now)                   \
  X(pa_stream_connect_playback)       \
  X(pa_stream_cork)                   \
  X(pa_stream_disconnect)             \
  X(pa_stream_flush)                  \
  X(pa_stream_get_index)              \
  X(pa_stream_get_latency)            \
  X(pa_stream_get_state)              \
  X(pa_stream_get_timing_info)        \
  X(pa_stream_new_with_proplist)      \
  X(pa_stream_ref)                    \
  X(pa_stream_set_moved_callback)     \
  X(pa_stream_set_started_callback)   \
  X(pa_stream_set_suspended_callback) \
  X(pa_stream_set_underflow_callback) \
  X(pa_stream_trigger)                \
  X(pa_stream_unref)                  \
  X(pa_stream_update_timing_info)     \
  X(pa_stream_writable_size)          \
  X(pa_stream_write)                  \
  X(pa_strerror)                      \
  X(pa_sw_volume_from_linear)

namespace platform::libraries {

// Builds the struct of libpulse function pointers that PulseLibrary() loads and Pulse() returns.
// The list is expanded twice: once to declare a null pointer per function, typed from the included
// headers, and once inside resolve() to look each one up by its own name. X(pa_strerror) thus
// gives a member pa_strerror, called as Pulse().pa_strerror(...). Lookups stop at the first name
// not found, and LibraryTable then replaces the struct with an empty one, so callers never meet a
// half-filled table. They test PulseLibrary() before using Pulse(), because api() ends the process
// when the load failed.
ORVEX_LIBRARY_API(PulseApi, ORVEX_PULSE_FUNCTIONS);

/// Loaded by the first call, on whichever thread makes it.
const LibraryTable<PulseApi>& PulseLibrary();
/// The functions, once PulseLibrary() has loaded.
inline const PulseApi& Pulse() { return PulseLibrary().api(); }

}  // namespace platform::libraries
