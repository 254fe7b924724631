// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// libsndfile: the WAVE, FLAC and other files of a CUE sheet, opened when first needed.
#include <sndfile.h>

#include "platform/libraries/library.h"

// The functions the platform calls.
#define ORVEX_SNDFILE_FUNCTIONS(X) \
  X(sf_close)                      \
  X(sf_open_fd)                    \
  X(sf_readf_short)                \
  X(sf_seek)                       \
  X(sf_strerror)

namespace platform::libraries {

ORVEX_LIBRARY_API(SndfileApi, ORVEX_SNDFILE_FUNCTIONS);

/// Loaded by the first call, on whichever thread makes it.
const LibraryTable<SndfileApi>& SndfileLibrary();
/// The functions, once SndfileLibrary() has loaded.
inline const SndfileApi& Sndfile() { return SndfileLibrary().api(); }

}  // namespace platform::libraries
