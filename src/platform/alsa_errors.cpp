// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/alsa_errors.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/libraries/asound.h"

namespace platform {
namespace {

// Where alsa-lib's messages on this thread go; null outside an AlsaErrorsKept, and then they are
// dropped.
thread_local std::string* keptOnThisThread = nullptr;

void KeepFirst(const char*, int, const char*, int err, const char* format, ...) {
  std::string* kept = keptOnThisThread;
  if (kept == nullptr || !kept->empty()) return;
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  *kept = text;
  // A non-zero err adds its errno text: "open failed" with err 2 is kept as "open failed: No such
  // file or directory".
  if (err != 0) *kept += std::string(": ") + std::strerror(err);
}

}  // namespace

void SilenceAlsaErrors() {
  static std::once_flag once;
  // Without alsa-lib there is nothing to silence, and every open refuses.
  if (!libraries::AsoundLibrary()) return;
  // The handler holds for the whole process, so it is set once; the flag is not spent while the
  // library is absent.
  std::call_once(once, [] { libraries::Asound().snd_lib_error_set_handler(&KeepFirst); });
}

AlsaErrorsKept::AlsaErrorsKept() : previous_(keptOnThisThread) {
  SilenceAlsaErrors();
  // Objects may nest on a thread: the inner one collects until its destructor puts the outer's
  // string back, so they must end in reverse order.
  keptOnThisThread = &first_;
}

AlsaErrorsKept::~AlsaErrorsKept() { keptOnThisThread = previous_; }

std::string AlsaErrorsKept::explain(const std::string& reason) const {
  return first_.empty() || first_ == reason ? reason : reason + " (" + first_ + ")";
}

}  // namespace platform
