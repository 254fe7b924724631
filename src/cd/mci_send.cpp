// The command channel to the CD device: checked and unchecked sends, the
// failure path, and the boundary at which a failed checked send ends a handler.
#include "app/form4.h"
#include "platform/mci/mci.h"

namespace {

/// Carries a failed checked send out of the handler that made it.
struct HandlerAbandoned {};

}  // namespace

void* Form4::WindowHandle() { return reinterpret_cast<void*>(static_cast<quintptr>(winId())); }

bool Form4::MciSend(const std::string& command, std::int16_t check) {
  mciResult.returnCode = static_cast<std::int32_t>(mciSendStringA(command.c_str(), nullptr, 0, WindowHandle()));
  if (check != kFalse && mciResult.returnCode != 0) {
    // A refused checked "close all" inside the failure path lands here again;
    // the path must run once and still close the window.
    if (!inFailurePath_) {
      inFailurePath_ = true;
      MciSend("close all", kFalse);
      try {
        MciSend("close all", kTrue);
      } catch (const HandlerAbandoned&) {
      }
      close();
      inFailurePath_ = false;
    }
    throw HandlerAbandoned{};
  }
  return mciResult.returnCode == 0;
}

void Form4::Handler(const std::function<void()>& body) {
  try {
    body();
  } catch (const HandlerAbandoned&) {
    // The failure path has closed the window; the rest of the handler is dropped.
  }
}
