// SPDX-License-Identifier: GPL-3.0-or-later
// Notices posted from any thread: one box at a time, the latest text in it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <thread>
#include <vector>

#include "platform/ui/notice.h"

namespace {

std::vector<QMessageBox*> ShownBoxes() {
  QCoreApplication::processEvents();
  std::vector<QMessageBox*> boxes;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible()) boxes.push_back(box);
  }
  return boxes;
}

TEST(Notice, ALaterNoticeTakesThePlaceOfTheOneShown) {
  // A storm from a device's thread, as an output failing over and over posts it.
  std::thread([] {
    for (int i = 0; i < 50; ++i) platform::ui::PostNotice("Orvex", "notice " + std::to_string(i));
  }).join();
  std::vector<QMessageBox*> boxes = ShownBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0]->text().toStdString(), "notice 49");
  EXPECT_FALSE(boxes[0]->isModal());

  // Once closed, the next notice opens a box again.
  boxes[0]->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(ShownBoxes().empty());
  platform::ui::PostNotice("Orvex", "after");
  boxes = ShownBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0]->text().toStdString(), "after");
  boxes[0]->close();
}

}  // namespace
