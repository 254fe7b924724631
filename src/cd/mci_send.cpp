// The command channel to the CD device: checked and unchecked sends and the
// failure path, which ends the handler at the handler boundary.
#include <QWidget>

#include "app/handler.h"
#include "cd/cd_panel.h"
#include "platform/mci/mci.h"

void* CdPanel::WindowHandle() { return reinterpret_cast<void*>(static_cast<quintptr>(form_->winId())); }

bool CdPanel::MciSend(const std::string& command, std::int16_t check) {
  mciResult.returnCode = static_cast<std::int32_t>(mciSendStringA(command.c_str(), nullptr, 0, WindowHandle()));
  if (check != kFalse && mciResult.returnCode != 0) {
    // A refused checked "close all" inside the failure path lands here again;
    // the path must run once and still close the window.
    if (!inFailurePath_) {
      inFailurePath_ = true;
      MciSend("close all", kFalse);
      try {
        MciSend("close all", kTrue);
      } catch (const app::HandlerAbandoned&) {
      }
      form_->close();
      inFailurePath_ = false;
    }
    throw app::HandlerAbandoned{};
  }
  return mciResult.returnCode == 0;
}
