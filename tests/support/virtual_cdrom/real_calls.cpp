// SPDX-License-Identifier: GPL-3.0-or-later
#include "real_calls.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vcd::real {
namespace {

// Forwards file calls to the definition that comes after this library's own in the search order,
// so the library can reach real files without entering its interposed versions. A wrapper resolves
// its symbol on the first call and keeps the pointer in a function-local static, whose
// initialization is thread-safe.
template <typename F>
F Next(const char* name) {
  // RTLD_NEXT: the definition after this library's own, normally the C library's.
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

int open(const char* path, int flags, mode_t mode) {
  // The type stays variadic because open() is; mode is handed on even without O_CREAT, when it is
  // ignored.
  static auto next = Next<int (*)(const char*, int, ...)>("open");
  return next(path, flags, mode);
}

int close(int fd) {
  static auto next = Next<int (*)(int)>("close");
  return next(fd);
}

ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
  static auto next = Next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  return next(fd, buf, count, offset);
}

int fstat(int fd, struct stat* st) {
  static auto next = Next<int (*)(int, struct stat*)>("fstat");
  return next(fd, st);
}

int stat(const char* path, struct stat* st) {
  static auto next = Next<int (*)(const char*, struct stat*)>("stat");
  return next(path, st);
}

}  // namespace vcd::real
