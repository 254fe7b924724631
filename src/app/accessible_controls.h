// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How assistive tools see and work the window's sliders and buttons. What a
// tool does is what the user does: SetValue, Increase and Decrease move a
// slider as the user's hand would (so its Scroll runs), Press and Toggle
// click a button (so its Click runs). The faders present the loudness on the
// read-out's scale, 0 to 10 with Increase louder, and the read-out's text as
// their description; a track button's description is its title.
#include <QString>

class QAccessibleInterface;
class QLineEdit;
class QObject;

namespace platform::ui {
class Slider;
}  // namespace platform::ui

namespace app {

/// The factory that makes the interfaces of the window's sliders and buttons.
QAccessibleInterface* AccessibleControl(const QString& className, QObject* object);

/// Presents `fader` as a loudness, its description taken from `readout`
/// (none: the read-out text of its level).
void PresentAsLoudness(platform::ui::Slider* fader, QLineEdit* readout);

}  // namespace app
