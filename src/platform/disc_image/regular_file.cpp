// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/disc_image/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::disc_image {

disc::UniqueFd OpenRegularFile(const std::string& path, std::string& error) {
  // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer, and is
  // then turned away below.
  disc::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) {
    error = path + ": " + std::strerror(errno);
    return fd;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    error = path + ": " + std::strerror(errno);
    return disc::UniqueFd();
  }
  if (!S_ISREG(st.st_mode)) {
    error = path + ": not a regular file";
    return disc::UniqueFd();
  }
  // Reads of a regular file never block; clear the flag for libraries that
  // would take EAGAIN for an error.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

bool ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string& out, std::string& error) {
  disc::UniqueFd fd = OpenRegularFile(path, error);
  if (!fd) return false;
  out.clear();
  char buffer[8192];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = path + ": " + std::strerror(errno);
      return false;
    }
    if (n == 0) return true;
    if (out.size() + static_cast<std::size_t>(n) > maxBytes) {
      error = path + ": larger than " + std::to_string(maxBytes) + " bytes";
      return false;
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace platform::disc_image
