// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace platform {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

std::mutex traceMutex;
std::string openPath;
std::unique_ptr<std::FILE, FileCloser> openFile;
std::string refusedPath;  // reported once; not tried again until the setting changes

// The trace may name a path another user can reach, so it is opened as the
// lock file is: never through a link, never blocking on a FIFO or a device,
// and only a regular file of this user.
std::unique_ptr<std::FILE, FileCloser> OpenTraceFile(const char* path, std::string& why) {
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    // ENXIO: a FIFO with no reader, or a device with nothing behind it.
    why = errno == ELOOP ? "a symbolic link" : errno == ENXIO ? "not a regular file" : std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = "not a regular file";
  } else if (st.st_uid != ::geteuid()) {
    why = "owned by another user";
  } else if (std::FILE* file = ::fdopen(fd, "a")) {
    return std::unique_ptr<std::FILE, FileCloser>(file);
  } else {
    why = std::strerror(errno);
  }
  ::close(fd);
  return nullptr;
}

}  // namespace

bool TraceEnabled() {
  const char* path = std::getenv("ORVEX_TRACE");
  return path != nullptr && *path != '\0';
}

void Trace(std::initializer_list<std::string_view> fields) {
  const char* path = std::getenv("ORVEX_TRACE");
  if (path == nullptr || *path == '\0') return;

  std::string line;
  bool first = true;
  for (std::string_view field : fields) {
    if (!first) line += '\t';
    line += field;
    first = false;
  }
  line += '\n';

  std::lock_guard lock(traceMutex);
  if (!openFile || openPath != path) {
    openFile.reset();
    openPath.clear();
    if (refusedPath == path) return;
    std::string why;
    openFile = OpenTraceFile(path, why);
    if (!openFile) {
      refusedPath = path;
      std::fprintf(stderr, "orvex: ORVEX_TRACE=%s: %s; no trace written\n", path, why.c_str());
      return;
    }
    openPath = path;
    refusedPath.clear();
  }
  std::fwrite(line.data(), 1, line.size(), openFile.get());
  std::fflush(openFile.get());
}

}  // namespace platform
