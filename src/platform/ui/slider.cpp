// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ui/slider.h"

#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QScopedValueRollback>
#include <QStyle>
#include <QStyleOptionSlider>
#include <algorithm>
#include <utility>
#include <vector>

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

void Slider::DrawForStyleCache() const {
  // As paintEvent draws it, but as in an active window: before the window
  // manager has activated a new window it is drawn inactive, and that is
  // not what its first frame shows.
  QStyleOptionSlider option;
  initStyleOption(&option);
  option.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
  if (tickPosition() != NoTicks) option.subControls |= QStyle::SC_SliderTickmarks;
  option.state |= QStyle::State_Active;
  option.palette.setCurrentColorGroup(QPalette::Active);
  QImage scratch(size() * devicePixelRatio(), QImage::Format_ARGB32_Premultiplied);
  scratch.setDevicePixelRatio(devicePixelRatio());
  QPainter painter(&scratch);
  style()->drawComplexControl(QStyle::CC_Slider, &option, &painter, this);
}

void DrawSlidersForStyleCache(const QWidget& window) {
  std::vector<std::pair<Qt::Orientation, QSize>> drawn;
  for (const Slider* slider : window.findChildren<Slider*>()) {
    const std::pair<Qt::Orientation, QSize> kind{slider->orientation(), slider->size()};
    if (!slider->isVisible() || std::find(drawn.begin(), drawn.end(), kind) != drawn.end()) continue;
    drawn.push_back(kind);
    slider->DrawForStyleCache();
  }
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
