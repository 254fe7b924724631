// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Bringing the running copy's window to the front: the window side, and a
// private socket beside the single-instance lock through which a second start
// asks for it when there is no session bus. A request is one line, "raise"
// or "open URI" (a file: URI of a disc image to put in the drive first); the
// answer one line, "ok" or "refused REASON".
#include <QObject>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QSocketNotifier;
class QTimer;
class QWidget;

namespace platform::ui {

/// Shows `window`, restoring it when minimised, on top and active.
void RaiseWindow(QWidget* window);

/// The socket that goes with the lock at `lockPath`, in the same private folder.
std::string RaiseSocketPath(const std::string& lockPath);

/// A request line as read: the disc URI to open, if any; nullopt when the
/// line is no request.
struct RaiseRequest {
  std::optional<std::string> discUri;
};
std::optional<RaiseRequest> ReadRaiseRequest(std::string_view line);

/// Listens on the socket beside the lock and runs `handle` for each request.
/// Anyone of this user may connect, so every connection is bounded: its line
/// in length, its life in time, their number at once; a failed accept (no
/// fd left) waits a moment and listens on.
class RaiseListener : public QObject {
 public:
  /// Runs a request: shows the window after opening the disc, if any, and
  /// returns an empty text, or why the disc was refused.
  using Handler = std::function<std::string(const RaiseRequest&)>;

  static constexpr std::size_t kMostLineBytes = 4096;  // the newline included
  static constexpr std::chrono::milliseconds kConnectionLife{2000};
  static constexpr int kMostConnections = 8;

  RaiseListener(const std::string& lockPath, Handler handle, QObject* parent = nullptr);
  ~RaiseListener() override;
  RaiseListener(const RaiseListener&) = delete;
  RaiseListener& operator=(const RaiseListener&) = delete;

  bool listening() const { return fd_ >= 0; }
  /// Connections open now.
  int connections() const { return static_cast<int>(clients_.size()); }

 private:
  struct Client;
  void acceptAll();
  void readFrom(std::uint64_t id);
  void drop(std::uint64_t id);

  std::string path_;
  Handler handle_;
  int fd_ = -1;
  QSocketNotifier* notifier_ = nullptr;
  QTimer* resume_ = nullptr;                                  // listens again after accept ran out of fds
  QTimer* sweep_ = nullptr;                                   // ends connections past their life
  std::map<std::uint64_t, std::unique_ptr<Client>> clients_;  // oldest first
  std::uint64_t nextId_ = 0;
};

/// Asks the copy holding the lock at `lockPath` to raise its window, putting
/// the disc at `discUri` in its drive first when one is given; false when
/// nothing answered within a second. A refused disc is said in `refusal`.
bool AskToRaiseThroughSocket(const std::string& lockPath, const std::optional<std::string>& discUri,
                             std::string& refusal);

}  // namespace platform::ui
