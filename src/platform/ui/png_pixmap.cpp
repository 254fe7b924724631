// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ui/png_pixmap.h"

#include <QImageReader>

namespace platform::ui {

// Decodes the file at `path` as PNG only; a failed read gives a null pixmap.
QPixmap PngPixmap(const QString& path) {
  QImageReader reader(path, "png");
  reader.setAutoDetectImageFormat(false);
  return QPixmap::fromImage(reader.read());
}

}  // namespace platform::ui
