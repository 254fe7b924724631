// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include "platform/ui/slider.h"
#include "support/qt_printing.h"

using platform::ui::Slider;

TEST(Slider, ProgramMovesRaiseNoScroll) {
  Slider slider(Qt::Vertical);
  slider.setRange(0, 65535);
  QSignalSpy scroll(&slider, &Slider::Scroll);
  slider.setValue(1000);
  slider.setMaximum(500);
  slider.setSliderPosition(20);
  EXPECT_EQ(scroll.count(), 0);
}

TEST(Slider, KeysRaiseScrollWithTheNewValue) {
  struct Case {
    Qt::Orientation orientation;
    Qt::Key key;
    int expected;
  };
  const Case cases[] = {
      {Qt::Vertical, Qt::Key_Down, 101},  // minimum at the top: Down grows
      {Qt::Vertical, Qt::Key_Up, 99},       {Qt::Vertical, Qt::Key_PageDown, 300},
      {Qt::Horizontal, Qt::Key_Right, 101}, {Qt::Horizontal, Qt::Key_PageUp, 300},
  };
  for (const Case& c : cases) {
    Slider slider(c.orientation);
    slider.setRange(0, 1000);
    slider.setSingleStep(1);
    slider.setPageStep(200);
    slider.setValue(100);
    int seen = -1;
    QObject::connect(&slider, &Slider::Scroll, [&] { seen = slider.value(); });
    QTest::keyClick(&slider, c.key);
    EXPECT_EQ(seen, c.expected) << "key " << c.key;
  }
}

TEST(Slider, MouseDragAndClickBesideTheThumbRaiseScroll) {
  Slider slider(Qt::Horizontal);
  slider.setRange(0, 100);
  slider.setPageStep(10);
  slider.resize(200, 20);
  slider.show();
  int count = 0;
  QObject::connect(&slider, &Slider::Scroll, [&] { ++count; });

  QTest::mouseClick(&slider, Qt::LeftButton, {}, QPoint(190, 10));  // right of the thumb
  EXPECT_GE(count, 1);
  EXPECT_GT(slider.value(), 0);

  count = 0;
  const int before = slider.value();
  const QPoint thumb(before * 2 + 5, 10);
  QTest::mousePress(&slider, Qt::LeftButton, {}, thumb);
  QMouseEvent move(QEvent::MouseMove, QPointF(thumb + QPoint(60, 0)), QPointF(), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(&slider, &move);
  QTest::mouseRelease(&slider, Qt::LeftButton, {}, thumb + QPoint(60, 0));
  EXPECT_GE(count, 1);
  EXPECT_NE(slider.value(), before);
}
