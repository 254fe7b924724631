// SPDX-License-Identifier: GPL-3.0-or-later
// The command channel to the CD device: checked and unchecked sends and the
// failure path, which tells the user and ends the handler at the handler boundary.
#include <QTimer>
#include <QWidget>
#include <cstdio>

#include "app/handler.h"
#include "cd/cd_panel.h"
#include "platform/mci/mci.h"
#include "platform/ui/message_box.h"

namespace cd {

void* CdPanel::WindowHandle() {
  // The window system's id is a number; the command channel takes it as a handle.
  return reinterpret_cast<void*>(static_cast<quintptr>(form_->winId()));  // NOLINT(performance-no-int-to-ptr)
}

bool CdPanel::MciSend(const std::string& command, std::int16_t check) {
  mciResult.returnCode = static_cast<std::int32_t>(mciSendStringA(command.c_str(), nullptr, 0, WindowHandle()));
  if (check != kFalse && mciResult.returnCode != 0) {
    // A refused checked "close all" inside the failure path lands here again;
    // the path must run once and still close the window.
    if (!inFailurePath_) {
      inFailurePath_ = true;
      // A copy: `command` may be mciCommand itself, which the path changes.
      const std::string refused = command;  // NOLINT(performance-unnecessary-copy-initialization)
      const std::int32_t refusedCode = mciResult.returnCode;
      // No tick may run while the user reads the message: it would refresh a
      // closed device and could end up here again.
      if (refreshTimer_ != nullptr) refreshTimer_->stop();
      MciSend("close all", kFalse);
      try {
        MciSend("close all", kTrue);
      } catch (const app::HandlerAbandoned&) {
      }
      // The devices are released before the box waits for the user.
      TellRefusal(refused, refusedCode);
      commandRefused = true;
      form_->close();
      inFailurePath_ = false;
    }
    throw app::HandlerAbandoned{};
  }
  return mciResult.returnCode == 0;
}

void CdPanel::TellRefusal(const std::string& command, std::int32_t returnCode) {
  char reason[256] = {};
  mciGetErrorStringA(static_cast<MCIERROR>(returnCode), reason, sizeof reason);
  const QString text = QStringLiteral("The CD device refused \"%1\" (error %2): %3")
                           .arg(QString::fromStdString(command))
                           .arg(returnCode)
                           .arg(QString::fromLocal8Bit(reason));
  std::fprintf(stderr, "orvex: %s\n", text.toLocal8Bit().constData());
  std::fflush(stderr);
  const app::HandlersHeld held;
  platform::ui::MsgBox(form_, form_->windowTitle(), text);
}

}  // namespace cd
