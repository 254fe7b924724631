// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/libraries/pulse.h"

namespace platform::libraries {

// The static's initialiser runs once, with other first callers waiting; its outcome, loaded or
// not, stays.
const LibraryTable<PulseApi>& PulseLibrary() {
  static const LibraryTable<PulseApi> table{ORVEX_PULSE_SONAMES};
  return table;
}

}  // namespace platform::libraries
