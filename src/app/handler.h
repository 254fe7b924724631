// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The handler boundary: every event handler of the window's panels runs inside
// it, so that a failed checked send ends that one handler and nothing else.
#include <QObject>
#include <functional>

namespace app {

/// Carries a failed checked send out of the handler that made it.
struct HandlerAbandoned {};

/// Runs one event handler; a HandlerAbandoned raised inside it ends it here.
/// While a HandlersHeld lives, the handler is dropped without running.
void Handler(const std::function<void()>& body);

/// While it lives no handler runs: a click or tick that arrives while the window
/// is telling the user why it closes is ignored.
class HandlersHeld {
 public:
  HandlersHeld();
  ~HandlersHeld();
  HandlersHeld(const HandlersHeld&) = delete;
  HandlersHeld& operator=(const HandlersHeld&) = delete;
};

/// Whether a HandlersHeld lives: the window does nothing but tell the user.
bool HandlersAreHeld();

/// Says when the handlers are held or let go, for those who report what the
/// window can do (the media controls on the bus).
class HandlerHold : public QObject {
  Q_OBJECT
 public:
  static HandlerHold& Signals();

 signals:
  void changed();
};

}  // namespace app
