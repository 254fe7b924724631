// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Window-design units: 15 twips make one pixel at 96 dpi.
#include <QRect>
#include <QWidget>
#include <cmath>

namespace platform::ui {

constexpr double kTwipsPerPixel = 15.0;

inline int TwipsToPixels(double twips) { return static_cast<int>(std::lround(twips / kTwipsPerPixel)); }
inline double PixelsToTwips(int pixels) { return pixels * kTwipsPerPixel; }

inline QRect TwipsRect(double left, double top, double width, double height) {
  return {TwipsToPixels(left), TwipsToPixels(top), TwipsToPixels(width), TwipsToPixels(height)};
}

/// Places `widget` inside its parent's client area, all four values in twips.
inline void SetTwipsGeometry(QWidget* widget, double left, double top, double width, double height) {
  widget->setGeometry(TwipsRect(left, top, width, height));
}

}  // namespace platform::ui
