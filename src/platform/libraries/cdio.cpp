// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/libraries/cdio.h"

#include <cstdio>
#include <cstring>

namespace platform::libraries {
namespace {

// libcdio's own log handler ends the process on any error message, such as
// an unreadable CUE sheet: its log goes to stderr instead, from the load on.
struct CdioLoaded {
  CdioLoaded() {
    if (!table) return;
    table.api().cdio_log_set_handler([](cdio_log_level_t level, const char message[]) {
      // A Nero track-at-once image's pregaps are not in its file; reading
      // one plays silence, and libcdio would say so for every sector.
      if (std::strncmp(message, "reading into pre gap", 20) == 0) return;
      if (level >= CDIO_LOG_WARN) std::fprintf(stderr, "orvex: libcdio: %s\n", message);
    });
  }
  const LibraryTable<CdioApi> table{ORVEX_CDIO_SONAMES};
};

}  // namespace

const LibraryTable<CdioApi>& CdioLibrary() {
  static const CdioLoaded loaded;
  return loaded.table;
}

}  // namespace platform::libraries
