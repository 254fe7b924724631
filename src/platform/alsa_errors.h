// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// alsa-lib prints its own errors on standard error, one line for each layer
// of its configuration that a failed open went through (eight for "default"
// without a sound card), and again at every retry. Here they are never
// printed: while an open runs, the first of them is kept on its thread, and
// the caller names it in its own one line.
#include <string>

namespace platform {

class AlsaErrorsKept {
 public:
  /// From here to the destructor, on this thread.
  AlsaErrorsKept();
  ~AlsaErrorsKept();
  AlsaErrorsKept(const AlsaErrorsKept&) = delete;
  AlsaErrorsKept& operator=(const AlsaErrorsKept&) = delete;

  /// The first message alsa-lib gave meanwhile; empty when none.
  const std::string& first() const { return first_; }
  /// `reason` followed by the first message, in brackets, when there was one.
  std::string explain(const std::string& reason) const;

 private:
  std::string first_;
  std::string* previous_;
};

/// From now on alsa-lib prints nothing of its own; also done by AlsaErrorsKept.
void SilenceAlsaErrors();

}  // namespace platform
