// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ui/app_icon.h"

#include <QImageReader>
#include <QPixmap>
#include <QString>

// Outside any namespace, as the resource's initialiser is; calling it also keeps the
// linker from dropping the resource's objects out of the static library.
static void InitIconResources() { Q_INIT_RESOURCE(orvex_icons); }

namespace platform::ui {

QIcon AppIcon() {
  InitIconResources();
  QIcon icon;
  // Read as PNG by Qt's own reader: a format Qt may guess loads every image
  // plugin at start-up to ask each, even with the format given.
  for (int size : {32, 16}) {
    QImageReader reader(QStringLiteral(":/icons/%1x%1/orvex-cd-mixer.png").arg(size), "png");
    reader.setAutoDetectImageFormat(false);
    icon.addPixmap(QPixmap::fromImage(reader.read()));
  }
  return icon;
}

}  // namespace platform::ui
