// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/handler.h"

namespace app {
namespace {
int held = 0;  // HandlersHeld alive; all on the window's thread
}  // namespace

HandlersHeld::HandlersHeld() {
  if (++held == 1) emit HandlerHold::Signals().changed();
}
HandlersHeld::~HandlersHeld() {
  if (--held == 0) emit HandlerHold::Signals().changed();
}

bool HandlersAreHeld() { return held > 0; }

HandlerHold& HandlerHold::Signals() {
  static HandlerHold hold;
  return hold;
}

void Handler(const std::function<void()>& body) {
  if (held > 0) return;
  try {
    body();
  } catch (const HandlerAbandoned&) {
    // The failure path has closed the window; the rest of the handler is dropped.
  }
}

}  // namespace app
