#pragma once
// The handler boundary: every event handler of the window's panels runs inside
// it, so that a failed checked send ends that one handler and nothing else.
#include <functional>

namespace app {

/// Carries a failed checked send out of the handler that made it.
struct HandlerAbandoned {};

/// Runs one event handler; a HandlerAbandoned raised inside it ends it here.
void Handler(const std::function<void()>& body);

}  // namespace app
