// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// libcdio with its cdda and paranoia libraries: a CD drive, its TOC and its sectors, opened when first needed.
#include <cdio/cdio.h>
#include <cdio/logging.h>
#include <cdio/paranoia/cdda.h>
#include <cdio/paranoia/paranoia.h>

#include "platform/libraries/library.h"

// The functions the platform calls.
#define ORVEX_CDIO_FUNCTIONS(X)     \
  X(cdio_cddap_close_no_free_cdio)  \
  X(cdio_cddap_identify_cdio)       \
  X(cdio_cddap_open)                \
  X(cdio_close_tray)                \
  X(cdio_destroy)                   \
  X(cdio_eject_media_drive)         \
  X(cdio_free)                      \
  X(cdio_get_cdtext)                \
  X(cdio_get_default_device_driver) \
  X(cdio_get_first_track_num)       \
  X(cdio_get_last_session)          \
  X(cdio_get_num_tracks)            \
  X(cdio_get_track_format)          \
  X(cdio_get_track_lsn)             \
  X(cdio_log_set_handler)           \
  X(cdio_open)                      \
  X(cdio_paranoia_free)             \
  X(cdio_paranoia_init)             \
  X(cdio_paranoia_modeset)          \
  X(cdio_paranoia_read)             \
  X(cdio_paranoia_seek)             \
  X(cdtext_get_const)

namespace platform::libraries {

ORVEX_LIBRARY_API(CdioApi, ORVEX_CDIO_FUNCTIONS);

/// Loaded by the first call, on whichever thread makes it.
const LibraryTable<CdioApi>& CdioLibrary();
/// The functions, once CdioLibrary() has loaded.
inline const CdioApi& Cdio() { return CdioLibrary().api(); }

}  // namespace platform::libraries
