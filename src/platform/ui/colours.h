// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window design's colours and one way to give a control its own.
#include <QColor>
#include <QPalette>
#include <QWidget>
#include <initializer_list>
#include <utility>

namespace platform::ui {

inline const QColor kYellow(255, 255, 0);
inline const QColor kLightGrey(192, 192, 192);
inline const QColor kCyan(0, 255, 255);
inline const QColor kRed(255, 0, 0);

/// Sets the given palette roles of `widget`.
inline void SetColours(QWidget* widget, std::initializer_list<std::pair<QPalette::ColorRole, QColor>> colours) {
  QPalette palette = widget->palette();
  for (const auto& [role, colour] : colours) palette.setColor(role, colour);
  widget->setPalette(palette);
}

/// A button of the graphical style, drawn in its own background colour.
inline void SetButtonBackground(QWidget* button, const QColor& colour) {
  SetColours(button, {{QPalette::Button, colour}});
  button->setAutoFillBackground(true);
}

}  // namespace platform::ui
