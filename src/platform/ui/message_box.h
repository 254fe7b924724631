// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's one kind of message: a box with an OK button. Tests replace it.
#include <QString>
#include <functional>

class QWidget;

namespace platform::ui {

using MessageBoxHandler = std::function<void(QWidget* parent, const QString& title, const QString& text)>;

/// Shows `text` under `title` with an OK button and waits for it.
void MsgBox(QWidget* parent, const QString& title, const QString& text);

/// Replaces what MsgBox does (an empty handler restores the real box); returns the previous one.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

}  // namespace platform::ui
