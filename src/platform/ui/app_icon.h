#pragma once
// The program's icon: a disc beside a fader, drawn in the 16 VGA colours.
#include <QIcon>
#include <QImage>

namespace platform::ui {

/// One image of the icon, `size` pixels square (32 and 16 are the ones used).
QImage DrawAppIconImage(int size);

/// The icon with its 32x32 and 16x16 images.
QIcon AppIcon();

}  // namespace platform::ui
