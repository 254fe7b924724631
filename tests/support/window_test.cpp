// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/window_test.h"

#include <QTimer>

#include "platform/mci/mci_session.h"

namespace testkit {

void WindowTest::SetUp() {
  platform::mci::ResetProcessMciSession();
  previousHandler_ =
      platform::ui::SetMessageBoxHandler([this](QWidget*, const QString& title, const QString& text) {
        messages.push_back({title, text});
      });
}

void WindowTest::TearDown() {
  // Closing sends "close all", so the next test opens a fresh drive.
  if (form && !form->ended()) form->close();
  form.reset();
  // A drive that refused "close all" is still open; the next test needs it gone.
  platform::mci::ResetProcessMciSession();
  platform::ui::SetMessageBoxHandler(previousHandler_);
  env_.restore();
}

void WindowTest::SetEnv(const char* name, std::optional<std::string> value) { env_.set(name, std::move(value)); }

app::MainWindow& WindowTest::OpenWindow() {
  form = std::make_unique<app::MainWindow>();
  form->onLoad();
  timerActiveAfterLoad = form->refreshTimer->isActive();
  form->refreshTimer->stop();
  if (!form->ended()) form->show();
  return *form;
}

}  // namespace testkit
