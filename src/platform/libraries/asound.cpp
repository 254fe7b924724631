// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/libraries/asound.h"

namespace platform::libraries {

// The function-local static loads alsa-lib once, even when threads race; a failed load is kept,
// not retried.
const LibraryTable<AsoundApi>& AsoundLibrary() {
  static const LibraryTable<AsoundApi> table{ORVEX_ASOUND_SONAMES};
  return table;
}

}  // namespace platform::libraries
