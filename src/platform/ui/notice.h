// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A message that does not wait: a box with an OK button shown beside the
// window, posted from any thread (a device's own thread tells the user
// something without stopping anything). Tests replace it.
#include <functional>
#include <string>

namespace platform::ui {

using NoticeHandler = std::function<void(const std::string& title, const std::string& text)>;

/// Shows a non-modal box on the application's thread, or puts the text in
/// the one still shown; without an application nothing is shown. Returns at once.
void PostNotice(const std::string& title, const std::string& text);

/// Replaces what PostNotice does (called on the poster's thread; an empty
/// handler restores the box); returns the previous one.
NoticeHandler SetNoticeHandler(NoticeHandler handler);

}  // namespace platform::ui
