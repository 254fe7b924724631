// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ui/app_icon.h"

#include <QString>

#include "platform/ui/png_pixmap.h"

// Outside any namespace, as the resource's initialiser is; calling it also keeps the
// linker from dropping the resource's objects out of the static library.
static void InitIconResources() { Q_INIT_RESOURCE(orvex_icons); }

namespace platform::ui {

QIcon AppIcon() {
  InitIconResources();
  QIcon icon;
  for (int size : {32, 16})
    icon.addPixmap(PngPixmap(QStringLiteral(":/icons/%1x%1/orvex-cd-mixer.png").arg(size)));
  return icon;
}

}  // namespace platform::ui
