/*
 * Gives each C handle one owner that releases it when the owner ends. The library handles are
 * unique_ptr types whose deleters call the matching release function, and a null handle is
 * skipped. A file descriptor is no pointer, so UniqueFd does the same by hand, with -1 for empty.
 */
#pragma once
// Single owners for the C handles of libcdio, paranoia, ALSA and plain fds.
#include <alsa/asoundlib.h>
#include <cdio/cdio.h>
#include <cdio/paranoia/cdda.h>
#include <cdio/paranoia/paranoia.h>
#include <unistd.h>

#include <memory>
#include <utility>

namespace platform::cd_drive {

struct CdioDeleter {
  void operator()(CdIo_t* p) const { cdio_destroy(p); }
};
using CdioPtr = std::unique_ptr<CdIo_t, CdioDeleter>;

// The cdio handle the drive object was made from stays with its own owner.
struct CddaDeleter {
  void operator()(cdrom_drive_t* d) const { cdio_cddap_close_no_free_cdio(d); }
};
using CddaPtr = std::unique_ptr<cdrom_drive_t, CddaDeleter>;

struct ParanoiaDeleter {
  void operator()(cdrom_paranoia_t* p) const { cdio_paranoia_free(p); }
};
using ParanoiaPtr = std::unique_ptr<cdrom_paranoia_t, ParanoiaDeleter>;

struct PcmDeleter {
  void operator()(snd_pcm_t* p) const { snd_pcm_close(p); }
};
using PcmPtr = std::unique_ptr<snd_pcm_t, PcmDeleter>;

struct MallocDeleter {
  void operator()(char* p) const { cdio_free(p); }
};
using CdioString = std::unique_ptr<char, MallocDeleter>;

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    // Moving onto itself must not reach reset(), which would close the descriptor being kept.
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
  // Descriptor 0 is valid, so only negative values count as empty.
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    // Emptied after closing, so a later reset or the destructor cannot close a number the system
    // has since given to another file.
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace platform::cd_drive
