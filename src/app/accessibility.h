// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Names for assistive technology: what each control of the window is ("Master
// volume", "Cd vol mute", "Track 3"), and for the read-outs and status boxes a
// description that holds their current value.
namespace app {

class MainWindow;

/// Installs, once per process, the interfaces assistive tools see the window's
/// controls through. Qt makes and keeps a control's interface as soon as the
/// control changes, while it is being built, so this comes before any control.
struct AccessibleInterfaces {
  AccessibleInterfaces();
};

/// Names every control of `form` and keeps the descriptions current; made once
/// the window and its panels exist.
void NameForAssistiveTechnology(MainWindow& form);

}  // namespace app
