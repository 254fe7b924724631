// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/libraries/wavpack.h"

namespace platform::libraries {

// Holds the process's single table; the language guarantees one initialisation even if several
// threads arrive together.
const LibraryTable<WavpackApi>& WavpackLibrary() {
  static const LibraryTable<WavpackApi> table{ORVEX_WAVPACK_SONAMES};
  return table;
}

}  // namespace platform::libraries
