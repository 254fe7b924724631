// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A PNG read by Qt's own reader. Let Qt guess the format, or merely give it
// one, and it loads every image plugin (GIF, ICO, JPEG, ...) to ask each
// whether it reads the file: milliseconds at start-up.
#include <QPixmap>
#include <QString>

namespace platform::ui {

QPixmap PngPixmap(const QString& path);

}  // namespace platform::ui
