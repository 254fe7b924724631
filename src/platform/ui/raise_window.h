// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Bringing the running copy's window to the front: the window side, and a
// private socket beside the single-instance lock through which a second start
// asks for it when there is no session bus.
#include <QObject>
#include <functional>
#include <memory>
#include <string>

class QLocalServer;
class QWidget;

namespace platform::ui {

/// Shows `window`, restoring it when minimised, on top and active.
void RaiseWindow(QWidget* window);

/// The socket that goes with the lock at `lockPath`, in the same private folder.
std::string RaiseSocketPath(const std::string& lockPath);

/// Listens on the socket beside the lock and runs `raise` for each request.
class RaiseListener : public QObject {
 public:
  RaiseListener(const std::string& lockPath, std::function<void()> raise, QObject* parent = nullptr);
  ~RaiseListener() override;
  bool listening() const;

 private:
  std::unique_ptr<QLocalServer> server_;
  std::function<void()> raise_;
};

/// Asks the copy holding the lock at `lockPath` to raise its window; false when
/// nothing answered within a second.
bool AskToRaiseThroughSocket(const std::string& lockPath);

}  // namespace platform::ui
