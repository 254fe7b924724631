// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Single owners for the C handles of libcdio, paranoia, ALSA and plain fds.
#include <unistd.h>

#include <memory>
#include <utility>

#include "platform/libraries/asound.h"
#include "platform/libraries/cdio.h"

namespace platform::disc {

/// Frees a C handle with the library's own function, a member of its table:
/// only a handle the library made is ever freed, so the table is loaded.
template <auto Table, auto Free>
struct CFree {
  template <typename T>
  void operator()(T* p) const {
    (Table().*Free)(p);
  }
};

using CdioPtr = std::unique_ptr<CdIo_t, CFree<libraries::Cdio, &libraries::CdioApi::cdio_destroy>>;
// The cdio handle the drive object was made from stays with its own owner.
using CddaPtr =
    std::unique_ptr<cdrom_drive_t, CFree<libraries::Cdio, &libraries::CdioApi::cdio_cddap_close_no_free_cdio>>;
using ParanoiaPtr =
    std::unique_ptr<cdrom_paranoia_t, CFree<libraries::Cdio, &libraries::CdioApi::cdio_paranoia_free>>;
using PcmPtr = std::unique_ptr<snd_pcm_t, CFree<libraries::Asound, &libraries::AsoundApi::snd_pcm_close>>;
using CdioString = std::unique_ptr<char, CFree<libraries::Cdio, &libraries::CdioApi::cdio_free>>;

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace platform::disc
