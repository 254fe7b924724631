// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ui/slider.h"

#include <QEvent>
#include <QScopedValueRollback>

namespace platform::ui {

Slider::Slider(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent) {
  if (orientation == Qt::Vertical) {
    setInvertedAppearance(true);
    setInvertedControls(true);
  }
  connect(this, &QAbstractSlider::valueChanged, this, &Slider::onValueChanged);
}

void Slider::MoveByUser(int value) {
  const QScopedValueRollback<bool> user(byUser_, true);
  setValue(value);
}

void Slider::StepByUser(SliderAction action) {
  const QScopedValueRollback<bool> user(byUser_, true);
  triggerAction(action);
}

bool Slider::event(QEvent* event) {
  // Whatever moves the value while the slider handles the user's input is
  // the user's move. Qt's jump-to-click moves the thumb before it counts the
  // slider as pressed, so being pressed cannot tell it.
  bool input = false;
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::KeyPress:
    case QEvent::Wheel: input = true; break;
    // A click held beside the thumb goes on paging on the slider's timer.
    case QEvent::Timer: input = repeatAction() != SliderNoAction; break;
    default: break;
  }
  if (!input) return QSlider::event(event);
  const QScopedValueRollback<bool> user(byUser_, true);
  return QSlider::event(event);
}

void Slider::onValueChanged() {
  if (!byUser_) return;
  // What the handler itself sets (a refresh moving the seek slider) is the program's.
  const QScopedValueRollback<bool> handling(byUser_, false);
  emit Scroll();
}

}  // namespace platform::ui
