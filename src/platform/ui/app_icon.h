// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's icon: a disc beside a fader, in the 16 VGA colours.
#include <QIcon>

namespace platform::ui {

/// The window's icon, its 32x32 and 16x16 images: the ones the build renders from
/// resources/icons/orvex-cd-mixer.svg for the desktop.
QIcon AppIcon();

}  // namespace platform::ui
