// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/stderr_capture.h"

#include <unistd.h>

namespace testkit {

// Points file descriptor 2 at an unnamed temporary file and keeps a duplicate of the old one,
// which restore() puts back when text() is called or the object ends.
StderrCapture::StderrCapture() {
  std::fflush(stderr);
  file_ = std::tmpfile();
  saved_ = ::dup(STDERR_FILENO);
  if (file_ != nullptr) ::dup2(::fileno(file_), STDERR_FILENO);
}

StderrCapture::~StderrCapture() {
  restore();
  if (file_ != nullptr) std::fclose(file_);
}

std::string StderrCapture::text() {
  restore();
  if (file_ == nullptr) return "(no capture)";
  std::rewind(file_);
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, file_)) out.append(buffer, n);
  return out;
}

void StderrCapture::restore() {
  // A negative saved_ means stderr is already back, so the destructor may follow text().
  if (saved_ < 0) return;
  std::fflush(stderr);
  ::dup2(saved_, STDERR_FILENO);
  ::close(saved_);
  saved_ = -1;
}

}  // namespace testkit
