// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ui/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform::ui {
namespace {

// Takes a per-user lock by choosing a folder, opening a file in it and calling flock() without
// waiting. XDG_RUNTIME_DIR is used if it is an absolute path to a directory this user owns,
// otherwise a folder under /tmp. The descriptor stays open for the object's life, since closing it
// gives up the lock.
bool IsPrivateDirectory(const char* dir) {
  struct stat st {};
  return dir != nullptr && dir[0] == '/' && stat(dir, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

// /tmp is shared, so the lock goes into a folder of this user's own there,
// made 0700 and checked without following links: anything another user
// planted under that name is refused rather than used.
bool MakePrivateTmpFolder(const std::string& dir, std::string& why) {
  if (::mkdir(dir.c_str(), 0700) == 0) {
    ::chmod(dir.c_str(), 0700);  // whatever the umask took away
  } else if (errno != EEXIST) {
    why = std::strerror(errno);
    return false;
  }
  // A folder that already existed must pass the same checks as a new one. The mask 07777 takes in
  // the sticky and set-id bits, so 01700 is refused just as 0755 is.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    why = std::strerror(errno);
  } else if (S_ISLNK(st.st_mode)) {
    why = "a symbolic link";
  } else if (!S_ISDIR(st.st_mode)) {
    why = "not a folder";
  } else if (st.st_uid != geteuid()) {
    why = "owned by another user";
  } else if ((st.st_mode & 07777) != 0700) {
    why = "not mode 0700";
  } else {
    return true;
  }
  return false;
}

}  // namespace

SingleInstanceLock::SingleInstanceLock(const std::string& name) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string why;
  if (IsPrivateDirectory(runtime)) {
    path_ = std::string(runtime) + "/" + name + ".lock";
  } else {
    // Name "app" and user id 1000 give /tmp/app-1000/app.lock.
    const std::string dir = "/tmp/" + name + "-" + std::to_string(geteuid());
    path_ = dir + "/" + name + ".lock";
    if (!MakePrivateTmpFolder(dir, why)) {
      std::fprintf(stderr, "orvex: %s: %s; running without the single-instance lock\n", dir.c_str(), why.c_str());
      return;
    }
  }
  // O_CLOEXEC matters for the lock too: a program started from here would otherwise inherit the
  // descriptor and could keep the lock held after this process ends.
  fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  struct stat st {};
  if (fd_ < 0) {
    why = errno == ELOOP ? "a symbolic link" : std::strerror(errno);
  } else if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = "not a regular file";
  } else if (st.st_uid != geteuid()) {
    why = "owned by another user";
  } else {
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
      state_ = State::Acquired;
    } else if (errno == EWOULDBLOCK) {
      state_ = State::HeldElsewhere;
    }
    return;
  }
  if (fd_ >= 0) ::close(fd_);
  // With -1 the destructor does not close the same number again, when it may already belong to
  // another file.
  fd_ = -1;
  std::fprintf(stderr, "orvex: %s: %s; running without the single-instance lock\n", path_.c_str(), why.c_str());
}

SingleInstanceLock::~SingleInstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace platform::ui
