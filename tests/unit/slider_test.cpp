// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QWheelEvent>
#include <functional>
#include <vector>

#include "platform/ui/slider.h"
#include "support/qt_printing.h"

using platform::ui::Slider;

namespace {

/// A shown slider of 0 to 1000 standing at 100, 200 pixels along, steps of 1 and 200.
struct ShownSlider {
  // Scroll is connected last, after the setup calls, so `seen` starts empty. The handler keeps
  // `this`, so the object has to stay where it was built.
  explicit ShownSlider(Qt::Orientation orientation) : slider(orientation) {
    slider.setRange(0, 1000);
    slider.setSingleStep(1);
    slider.setPageStep(200);
    slider.setValue(100);
    // 200 pixels for 1000 values is about 5 values a pixel, so a click can only be checked to
    // within a range.
    slider.resize(orientation == Qt::Horizontal ? QSize(200, 20) : QSize(20, 200));
    slider.show();
    QObject::connect(&slider, &Slider::Scroll, [this] { seen.push_back(slider.value()); });
  }
  Slider slider;
  std::vector<int> seen;  // the value at each Scroll
};

/// The pixel `fraction` of the way along the groove.
QPoint Along(const Slider& s, double fraction) {
  // On the 200 pixel side a fraction of 0.75 is pixel 150; the other coordinate is the middle of
  // the slider.
  const int along = static_cast<int>(fraction * (s.orientation() == Qt::Horizontal ? s.width() : s.height()));
  return s.orientation() == Qt::Horizontal ? QPoint(along, s.height() / 2) : QPoint(s.width() / 2, along);
}

// The angle is in eighths of a degree, so 120 is one notch of a common wheel. sendEvent delivers
// at once, and the slider has moved when this returns.
void Wheel(Slider& s, int angle) {
  const QPointF at = QPointF(s.rect().center());
  QWheelEvent wheel(at, s.mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(&s, &wheel);
}

}  // namespace

// The value goes 1000, 500, 20, then 100 as the new minimum lifts it. Each of these steps changes
// it, yet none may count as the user's.
TEST(Slider, ProgramMovesRaiseNoScroll) {
  Slider slider(Qt::Vertical);
  slider.setRange(0, 65535);
  QSignalSpy scroll(&slider, &Slider::Scroll);
  slider.setValue(1000);
  slider.setMaximum(500);  // clamps the value
  slider.setSliderPosition(20);
  slider.setRange(100, 200);
  // Qt's own key handling goes through triggerAction too, so the slider must tell a call from the
  // program from a key press.
  slider.triggerAction(QAbstractSlider::SliderPageStepAdd);
  EXPECT_EQ(slider.value(), 110);  // 100 and a page of 10
  EXPECT_EQ(scroll.count(), 0);
}

TEST(Slider, EachUserMoveRaisesScrollOnceWithTheNewValue) {
  const int jumpButtons = QApplication::style()->styleHint(QStyle::SH_Slider_AbsoluteSetButtons);
  ASSERT_NE(jumpButtons, 0) << "the style has no jump-to-click button";
  // The hint is a mask of buttons, while a click needs one. For a mask of 6, 6 & -6 is 2.
  const Qt::MouseButton jump = Qt::MouseButton(jumpButtons & -jumpButtons);  // the lowest of them
  // One notch moves by this many single steps. It is a setting of the system, so it is asked for:
  // with 3 lines the wheel case lands on 103.
  const int wheelSteps = QApplication::wheelScrollLines();
  struct Case {
    const char* what;
    Qt::Orientation orientation;
    std::function<void(Slider&)> move;
    int lowest, highest;  // where the move may land
  };
  // The moves start at 100. A page of 200 gives 300, also for the click beside the thumb, which
  // pages towards the pointer and does not jump to it. The jump at 0.75 aims near 750, with 100
  // either way for the style's thumb size.
  const Case cases[] = {
      // A vertical slider has its minimum at the top: Down grows.
      {"Down", Qt::Vertical, [](Slider& s) { QTest::keyClick(&s, Qt::Key_Down); }, 101, 101},
      {"Up", Qt::Vertical, [](Slider& s) { QTest::keyClick(&s, Qt::Key_Up); }, 99, 99},
      {"PageDown", Qt::Vertical, [](Slider& s) { QTest::keyClick(&s, Qt::Key_PageDown); }, 300, 300},
      {"Right", Qt::Horizontal, [](Slider& s) { QTest::keyClick(&s, Qt::Key_Right); }, 101, 101},
      {"PageUp", Qt::Horizontal, [](Slider& s) { QTest::keyClick(&s, Qt::Key_PageUp); }, 300, 300},
      {"End", Qt::Horizontal, [](Slider& s) { QTest::keyClick(&s, Qt::Key_End); }, 1000, 1000},
      {"click beside the thumb", Qt::Horizontal,
       [](Slider& s) { QTest::mouseClick(&s, Qt::LeftButton, {}, Along(s, 0.9)); }, 300, 300},
      // Qt moves the thumb before it counts the slider as pressed.
      {"jump-to-click", Qt::Horizontal, [&](Slider& s) { QTest::mouseClick(&s, jump, {}, Along(s, 0.75)); }, 650,
       850},
      {"jump-to-click on a fader", Qt::Vertical,
       [&](Slider& s) { QTest::mouseClick(&s, jump, {}, Along(s, 0.75)); }, 650, 850},
      {"wheel", Qt::Horizontal, [](Slider& s) { Wheel(s, 120); }, 100 + wheelSteps, 100 + wheelSteps},
      {"assistive SetValue", Qt::Vertical, [](Slider& s) { s.MoveByUser(640); }, 640, 640},
      {"assistive Decrease", Qt::Vertical, [](Slider& s) { s.StepByUser(QAbstractSlider::SliderSingleStepSub); },
       99, 99},
  };
  for (const Case& c : cases) {
    // A new slider for each case, so that no case starts where another ended.
    ShownSlider shown(c.orientation);
    c.move(shown.slider);
    ASSERT_EQ(shown.seen.size(), 1u) << c.what;
    EXPECT_GE(shown.seen[0], c.lowest) << c.what;
    EXPECT_LE(shown.seen[0], c.highest) << c.what;
    // The value seen in the handler is the final one: nothing moves the slider after Scroll.
    EXPECT_EQ(shown.slider.value(), shown.seen[0]) << c.what;
  }
}

// At the minimum, Home and Left are real key presses but leave the value at 0, and so does an
// assistive move to 0.
TEST(Slider, AMoveThatChangesNothingRaisesNoScroll) {
  ShownSlider shown(Qt::Horizontal);
  shown.slider.setValue(0);
  QTest::keyClick(&shown.slider, Qt::Key_Home);
  QTest::keyClick(&shown.slider, Qt::Key_Left);
  shown.slider.MoveByUser(0);
  EXPECT_TRUE(shown.seen.empty());
}

TEST(Slider, WhatTheHandlerSetsIsTheProgramsOwn) {
  // This slider's own recorder was connected first and Qt calls handlers in order of connection,
  // so `seen` gets the user's value before the handler below changes it.
  ShownSlider shown(Qt::Horizontal);
  int handled = 0;
  // As the seek handler's refresh puts the slider where the disc stands.
  QObject::connect(&shown.slider, &Slider::Scroll, [&] {
    ++handled;
    shown.slider.setMaximum(500);
    shown.slider.setValue(7);
  });
  QTest::keyClick(&shown.slider, Qt::Key_PageUp);
  // Setting the value inside the handler must not raise Scroll again, or it would call itself.
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(shown.slider.value(), 7);
  QTest::keyClick(&shown.slider, Qt::Key_Right);
  EXPECT_EQ(handled, 2);
  // PageUp takes 100 to 300 and the handler puts back 7; Right then goes on from 7 and gives 8.
  EXPECT_EQ(shown.seen, (std::vector<int>{300, 8}));
}

TEST(Slider, ADragRaisesScrollForEachValueItPasses) {
  ShownSlider shown(Qt::Horizontal);
  shown.slider.setRange(0, 100);
  shown.slider.setValue(0);
  // Pixel 4 of 200, which is on the thumb while the value is 0. A press beside it would page
  // instead of starting a drag.
  const QPoint thumb = Along(shown.slider, 0.02);
  QTest::mousePress(&shown.slider, Qt::LeftButton, {}, thumb);
  for (int dx : {30, 60, 60}) {  // the last move goes nowhere new
    // The offsets count from the point of the press, not from the last move, so the second 60 is
    // the same place again. The event is built by hand to carry the left button as held.
    QMouseEvent move(QEvent::MouseMove, QPointF(thumb + QPoint(dx, 0)), QPointF(), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&shown.slider, &move);
  }
  QTest::mouseRelease(&shown.slider, Qt::LeftButton, {}, thumb + QPoint(60, 0));
  ASSERT_EQ(shown.seen.size(), 2u);
  // Only the order is checked, because the exact values depend on how wide the style draws the
  // thumb.
  EXPECT_LT(shown.seen[0], shown.seen[1]);
  EXPECT_EQ(shown.seen[1], shown.slider.value());
}
