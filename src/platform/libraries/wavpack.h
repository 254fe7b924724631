// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// libwavpack: the WavPack files of a CUE sheet, opened when first needed.
#include <wavpack/wavpack.h>

#include "platform/libraries/library.h"

// The functions the platform calls.
#define ORVEX_WAVPACK_FUNCTIONS(X) \
  X(WavpackCloseFile)              \
  X(WavpackGetBitsPerSample)       \
  X(WavpackGetMode)                \
  X(WavpackGetNumChannels)         \
  X(WavpackGetNumSamples64)        \
  X(WavpackGetQualifyMode)         \
  X(WavpackGetSampleRate)          \
  X(WavpackOpenFileInputEx64)      \
  X(WavpackSeekSample64)           \
  X(WavpackUnpackSamples)

namespace platform::libraries {

ORVEX_LIBRARY_API(WavpackApi, ORVEX_WAVPACK_FUNCTIONS);

/// Loaded by the first call, on whichever thread makes it.
const LibraryTable<WavpackApi>& WavpackLibrary();
/// The functions, once WavpackLibrary() has loaded.
inline const WavpackApi& Wavpack() { return WavpackLibrary().api(); }

}  // namespace platform::libraries
