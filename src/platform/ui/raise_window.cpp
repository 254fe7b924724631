// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ui/raise_window.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform::ui {
namespace {

constexpr int kWaitMs = 1000;
// How often connections past their life are looked for, and how long
// listening pauses when accept finds no fd.
constexpr std::chrono::milliseconds kSweepInterval{250};
constexpr std::chrono::milliseconds kAcceptPause{100};
constexpr std::string_view kRaise = "raise";
constexpr std::string_view kOpen = "open ";
constexpr std::string_view kOk = "ok";
constexpr std::string_view kRefused = "refused ";

}  // namespace

struct RaiseListener::Client {
  int fd = -1;
  QSocketNotifier* notifier = nullptr;
  std::string line;
  std::chrono::steady_clock::time_point deadline;
};

void RaiseWindow(QWidget* window) {
  if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  window->show();
  window->raise();
  window->activateWindow();
}

std::string RaiseSocketPath(const std::string& lockPath) {
  const std::string suffix = ".lock";
  if (lockPath.size() > suffix.size() &&
      lockPath.compare(lockPath.size() - suffix.size(), suffix.size(), suffix) == 0)
    return lockPath.substr(0, lockPath.size() - suffix.size()) + ".raise";
  return lockPath + ".raise";
}

std::optional<RaiseRequest> ReadRaiseRequest(std::string_view line) {
  if (line == kRaise) return RaiseRequest{};
  if (line.starts_with(kOpen) && line.size() > kOpen.size())
    return RaiseRequest{std::string(line.substr(kOpen.size()))};
  return std::nullopt;
}

RaiseListener::RaiseListener(const std::string& lockPath, Handler handle, QObject* parent)
    : QObject(parent), path_(RaiseSocketPath(lockPath)), handle_(std::move(handle)) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path_.size() >= sizeof address.sun_path) return;
  std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
  // The lock is ours, so a socket left there is a crashed copy's.
  ::unlink(path_.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  // The folder is this user's alone; the socket is made so too.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(path_.c_str(), 0600) != 0 || ::listen(fd, kMostConnections) != 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
  notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &RaiseListener::acceptAll);
  resume_ = new QTimer(this);
  resume_->setSingleShot(true);
  resume_->setInterval(kAcceptPause);
  connect(resume_, &QTimer::timeout, this, [this] {
    notifier_->setEnabled(true);
    acceptAll();
  });
  sweep_ = new QTimer(this);
  sweep_->setInterval(kSweepInterval);
  connect(sweep_, &QTimer::timeout, this, [this] {
    const auto now = std::chrono::steady_clock::now();
    for (auto it = clients_.begin(); it != clients_.end();) {
      auto next = std::next(it);
      if (it->second->deadline <= now) drop(it->first);
      it = next;
    }
    if (clients_.empty()) sweep_->stop();
  });
}

RaiseListener::~RaiseListener() {
  while (!clients_.empty()) drop(clients_.begin()->first);
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(path_.c_str());
}

void RaiseListener::acceptAll() {
  while (true) {
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      // No fd left (or no memory): what waits stays in the backlog, and
      // listening goes on in a moment rather than spin on it.
      notifier_->setEnabled(false);
      resume_->start();
      return;
    }
    // At the bound the oldest goes: a crowd of idle connections cannot keep
    // a later start out.
    if (static_cast<int>(clients_.size()) >= kMostConnections) drop(clients_.begin()->first);
    const std::uint64_t id = nextId_++;
    auto client = std::make_unique<Client>();
    client->fd = fd;
    client->deadline = std::chrono::steady_clock::now() + kConnectionLife;
    client->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(client->notifier, &QSocketNotifier::activated, this, [this, id] { readFrom(id); });
    clients_.emplace(id, std::move(client));
    if (!sweep_->isActive()) sweep_->start();
  }
}

void RaiseListener::readFrom(std::uint64_t id) {
  const auto found = clients_.find(id);
  if (found == clients_.end()) return;
  Client& client = *found->second;
  char buffer[1024];
  while (true) {
    const ssize_t got = ::read(client.fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (got <= 0) break;  // hung up, or failed, without a whole line
    const std::string_view chunk(buffer, static_cast<std::size_t>(got));
    const std::size_t newline = chunk.find('\n');
    const std::size_t kept = std::min(newline == std::string_view::npos ? chunk.size() : newline + 1,
                                      kMostLineBytes - client.line.size());
    client.line.append(chunk.substr(0, kept));
    if (client.line.ends_with('\n')) {
      client.line.pop_back();
      const std::optional<RaiseRequest> request = ReadRaiseRequest(client.line);
      std::string answer(kOk);
      if (!request) {
        answer = std::string(kRefused) + "not a request";
      } else if (std::string why = handle_(*request); !why.empty()) {
        std::replace(why.begin(), why.end(), '\n', ' ');
        answer = std::string(kRefused) + why;
      }
      answer += '\n';
      // A few bytes into an empty socket buffer; a client that does not
      // read them loses them, and nothing here waits.
      ::send(client.fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      break;
    }
    if (client.line.size() >= kMostLineBytes) break;  // a line too long to be a request
  }
  drop(id);
}

void RaiseListener::drop(std::uint64_t id) {
  const auto found = clients_.find(id);
  if (found == clients_.end()) return;
  std::unique_ptr<Client> client = std::move(found->second);
  clients_.erase(found);
  // Maybe inside its own signal: disabled now, deleted later, before the fd
  // (and its number) is given up.
  client->notifier->setEnabled(false);
  client->notifier->deleteLater();
  ::close(client->fd);
}

namespace {

// The asking side's socket, closed however the request ends.
class OwnedSocket {
 public:
  OwnedSocket() : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {}
  ~OwnedSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  OwnedSocket(const OwnedSocket&) = delete;
  OwnedSocket& operator=(const OwnedSocket&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  const int fd_;
};

// Waits until `fd` has one of `events`; false once `deadline` has passed.
bool WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd ready{fd, events, 0};
    const int n = ::poll(&ready, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

}  // namespace

bool AskToRaiseThroughSocket(const std::string& lockPath, const std::optional<std::string>& discUri,
                             std::string& refusal) {
  refusal.clear();
  const std::string path = RaiseSocketPath(lockPath);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const OwnedSocket socket;
  if (!socket) return false;
  // A local connect is made or refused at once; a full backlog says so too.
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  const std::string request = (discUri ? std::string(kOpen) + *discUri : std::string(kRaise)) + "\n";
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t n = ::send(socket.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EINTR || (errno == EAGAIN && WaitFor(socket.get(), POLLOUT, deadline)))) continue;
    return false;
  }
  // The running copy answers once it has run the request: a second of its own.
  const auto answered = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  std::string answer;
  while (!answer.ends_with('\n')) {
    if (answer.size() >= RaiseListener::kMostLineBytes || !WaitFor(socket.get(), POLLIN, answered)) return false;
    char buffer[256];
    const ssize_t n =
        ::read(socket.get(), buffer, std::min(sizeof buffer, RaiseListener::kMostLineBytes - answer.size()));
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return false;  // hung up without a whole line
    if (n > 0) answer.append(buffer, static_cast<std::size_t>(n));
  }
  answer = answer.substr(0, answer.find('\n'));
  if (answer.starts_with(kRefused)) refusal = answer.substr(kRefused.size());
  return answer == kOk || !refusal.empty();
}

}  // namespace platform::ui
