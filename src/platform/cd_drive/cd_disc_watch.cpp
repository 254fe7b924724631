// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/cd_drive/cd_disc_watch.h"

#include <linux/cdrom.h>

namespace platform::cd_drive {

void DiscWatch::look(int driveStatus, const std::function<std::optional<disc::Toc>()>& readToc) {
  // Every failure counts as CDS_NO_INFO, so two different error codes in a row are not a change.
  const int status = driveStatus < 0 ? CDS_NO_INFO : driveStatus;
  const bool changed = status != lastStatus_;
  const unsigned look = looks_++;
  if (status == CDS_DISC_OK || status == CDS_NO_INFO) {
    // With a TOC held and no status, looks 0, 4, 8 read again; a steady CDS_DISC_OK never does.
    const bool read = !haveToc_ || (status == CDS_DISC_OK && changed) || (status == CDS_NO_INFO && look % 4 == 0);
    if (read) {
      std::optional<disc::Toc> toc = readToc();
      if (toc) {
        const std::uint64_t print = disc::TocFingerprint(*toc);
        // A changed status makes even the same fingerprint a new disc, so one taken out and put
        // back raises the generation.
        if (!haveToc_ || print != fingerprint_ || changed) {
          state_.toc = std::move(*toc);
          state_.disc = true;
          state_.mode = mci::CdMode::Stopped;
          ++state_.generation;
        }
        haveToc_ = true;
        fingerprint_ = print;
      } else {
        // With no TOC held, the next look that may have a disc reads again at once.
        haveToc_ = false;
        state_.disc = false;
        state_.mode = mci::CdMode::NotReady;
      }
    }
  } else {
    haveToc_ = false;
    state_.disc = false;
    state_.mode = status == CDS_TRAY_OPEN ? mci::CdMode::Open : mci::CdMode::NotReady;
  }
  lastStatus_ = status;
}

}  // namespace platform::cd_drive
