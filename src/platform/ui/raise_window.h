#pragma once
// Bringing the running copy's window to the front.
class QWidget;

namespace platform::ui {

/// Shows `window`, restoring it when minimised, on top and active.
void RaiseWindow(QWidget* window);

}  // namespace platform::ui
