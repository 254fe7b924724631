// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ui/group_box.h"

#include <QPaintEvent>
#include <QStyleOptionGroupBox>
#include <QStylePainter>

namespace platform::ui {

void GroupBox::paintEvent(QPaintEvent* event) {
  // What QGroupBox::paintEvent draws, band by band; the title and the check
  // box only in the bands they lie in.
  QStylePainter painter(this);
  QStyleOptionGroupBox option;
  initStyleOption(&option);
  const QStyle::SubControls parts = option.subControls;
  const QRect label = style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, this);
  const QRect box = style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxCheckBox, this);
  for (int top = 0; top < height(); top += kBandRows) {
    const QRect band(0, top, width(), kBandRows);
    if (!band.intersects(event->rect())) continue;
    option.subControls = parts;
    if (!band.intersects(label)) option.subControls &= ~QStyle::SC_GroupBoxLabel;
    if (!band.intersects(box)) option.subControls &= ~QStyle::SC_GroupBoxCheckBox;
    painter.save();
    painter.setClipRect(band, Qt::IntersectClip);
    painter.drawComplexControl(QStyle::CC_GroupBox, option);
    painter.restore();
  }
}

}  // namespace platform::ui
