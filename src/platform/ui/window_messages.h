// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Messages posted to a window from any thread, as a device with a window
// callback posts them: they reach the window's handler on the window's
// thread, in order, and are dropped once the window has gone.
#include <cstdint>
#include <functional>

class QWidget;

namespace platform::ui {

using WindowMessageHandler =
    std::function<void(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam)>;

/// The handle a device is given to post messages to `window`.
void* WindowHandle(QWidget* window);
/// Sets the one handler of `window`'s messages; it lives as long as the window.
void SetWindowMessageHandler(QWidget* window, WindowMessageHandler handler);
/// Safe from any thread; nothing happens without an application or a handler.
void PostWindowMessage(void* window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

}  // namespace platform::ui
