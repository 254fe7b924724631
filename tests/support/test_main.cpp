// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <QApplication>
#include <cstdlib>
#include <optional>

#include "support/scoped_env.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Headless unless the caller asked for a real display.
  std::optional<testkit::ScopedEnv> headless;
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) headless.emplace("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
