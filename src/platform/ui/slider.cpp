// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ui/slider.h"

namespace platform::ui {

Slider::Slider(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent) {
  if (orientation == Qt::Vertical) {
    setInvertedAppearance(true);
    setInvertedControls(true);
  }
  connect(this, &QAbstractSlider::actionTriggered, this, &Slider::onActionTriggered);
}

void Slider::onActionTriggered(int action) {
  if (action == SliderNoAction) return;
  // A move the program makes with setSliderPosition is not the user's.
  if (action == SliderMove && !isSliderDown() && !inWheel_) return;
  // actionTriggered comes before the value follows the thumb; commit it first
  // so the handler reads the position the user chose.
  setValue(sliderPosition());
  emit Scroll();
}

void Slider::wheelEvent(QWheelEvent* event) {
  inWheel_ = true;
  QSlider::wheelEvent(event);
  inWheel_ = false;
}

}  // namespace platform::ui
