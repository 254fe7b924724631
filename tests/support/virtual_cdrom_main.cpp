// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/virtual_cdrom_main.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>

#include "virtual_cdrom_control.h"

namespace testkit {

int RunTestsWithVirtualCdrom(int argc, char** argv, const std::string& drives) {
  if (!RunWithVirtualCdrom(argv, drives)) return 1;
  ::testing::InitGoogleTest(&argc, argv);
  // Before QApplication, which reads it; a test run sets it only when unset.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}

}  // namespace testkit
