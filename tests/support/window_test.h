// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The base of the window tests: a real MainWindow on simulated devices, a trace
// file, the message box replaced by a list, and the device settings set for
// the test only.
#include <gtest/gtest.h>

#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "platform/ui/message_box.h"
#include "support/qt_printing.h"
#include "support/scoped_env.h"
#include "support/trace_file.h"

namespace testkit {

/// One message box the program showed.
struct Message {
  QString title;
  QString text;
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  /// Sets (or, without a value, unsets) an environment variable until the
  /// test ends.
  void SetEnv(const char* name, std::optional<std::string> value);

  /// Opens the window as the program does: Load, then show. The refresh
  /// timer is then stopped so that only the test's own onRefreshTick() calls
  /// refresh.
  app::MainWindow& OpenWindow();

  TraceFile trace;
  std::unique_ptr<app::MainWindow> form;
  std::vector<Message> messages;
  bool timerActiveAfterLoad = false;

 private:
  platform::ui::MessageBoxHandler previousHandler_;
  EnvStack env_;
};

}  // namespace testkit
