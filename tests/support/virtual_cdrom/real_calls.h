// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The C library's own functions behind the interposed names, for the
// library's own file access (image files, the control socket, /dev/null).
#include <sys/stat.h>
#include <sys/types.h>

namespace vcd::real {

int open(const char* path, int flags, mode_t mode = 0);
int close(int fd);
ssize_t pread(int fd, void* buf, size_t count, off_t offset);
int fstat(int fd, struct stat* st);
int stat(const char* path, struct stat* st);

}  // namespace vcd::real
