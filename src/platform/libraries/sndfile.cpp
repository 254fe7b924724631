// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/libraries/sndfile.h"

namespace platform::libraries {

// Keeps one table for the whole process, built on first use; a failed load is not tried again.
const LibraryTable<SndfileApi>& SndfileLibrary() {
  static const LibraryTable<SndfileApi> table{ORVEX_SNDFILE_SONAMES};
  return table;
}

}  // namespace platform::libraries
