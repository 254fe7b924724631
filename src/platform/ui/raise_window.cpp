// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ui/raise_window.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>

namespace platform::ui {
namespace {

constexpr int kWaitMs = 1000;
constexpr char kRequest[] = "raise\n";

}  // namespace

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

RaiseListener::RaiseListener(const std::string& lockPath, std::function<void()> raise, QObject* parent)
    : QObject(parent), server_(std::make_unique<QLocalServer>()), raise_(std::move(raise)) {
  const QString path = QString::fromStdString(RaiseSocketPath(lockPath));
  // The lock is ours, so a socket left there is a crashed copy's.
  QLocalServer::removeServer(path);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(path)) return;
  connect(server_.get(), &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (!socket->canReadLine()) return;
        if (socket->readLine() == kRequest) raise_();
        socket->disconnectFromServer();
      });
    }
  });
}

RaiseListener::~RaiseListener() {
  if (server_->isListening()) server_->close();  // also removes the socket file
}

bool RaiseListener::listening() const { return server_->isListening(); }

bool AskToRaiseThroughSocket(const std::string& lockPath) {
  QLocalSocket socket;
  socket.connectToServer(QString::fromStdString(RaiseSocketPath(lockPath)));
  if (!socket.waitForConnected(kWaitMs)) return false;
  socket.write(kRequest);
  if (!socket.waitForBytesWritten(kWaitMs)) return false;
  // The listener hangs up once it has read the request.
  return socket.state() == QLocalSocket::UnconnectedState || socket.waitForDisconnected(kWaitMs);
}

}  // namespace platform::ui
