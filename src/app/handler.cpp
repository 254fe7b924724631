#include "app/handler.h"

namespace app {

void Handler(const std::function<void()>& body) {
  try {
    body();
  } catch (const HandlerAbandoned&) {
    // The failure path has closed the window; the rest of the handler is dropped.
  }
}

}  // namespace app
