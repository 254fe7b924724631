// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What every private server of the test kit has: a temporary folder of its
// own, the processes it started there, where its clients reach it, and the
// variable that points this process at it while it runs. A server is ok()
// once its start went through, error() saying why not.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace testkit {

class PrivateServer {
 public:
  ~PrivateServer();
  PrivateServer(const PrivateServer&) = delete;
  PrivateServer& operator=(const PrivateServer&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  /// Where its clients reach it: a socket address, an X display.
  const std::string& address() const { return address_; }

 protected:
  /// Makes the folder /tmp/<prefix>-XXXXXX; each process gets `grace`
  /// between SIGTERM and SIGKILL when the server stops.
  PrivateServer(const std::string& prefix, std::chrono::milliseconds grace);

  const TempDir& dir() const { return *dir_; }
  void setAddress(std::string address) { address_ = std::move(address); }
  /// Records why the start failed; false, for `return fail(...)`.
  bool fail(std::string why);
  /// Starts argv with `env`, its output in the folder's file `logName`,
  /// ending with this thread. nullptr when it cannot start, and error() is
  /// `failure` with the reason.
  ChildProcess* spawn(const std::vector<std::string>& argv, const EnvChanges& env, const std::string& logName,
                      const std::string& failure);
  /// In start order.
  const std::vector<std::unique_ptr<ChildProcess>>& processes() const { return processes_; }
  /// The start went through: ok() holds and, when given, `variable` holds
  /// address() in this process until the server stops.
  void started(const char* variable = nullptr);
  /// Ends the processes, the last started first (a client before what it
  /// talks to), then removes the folder. Safe twice.
  void stop();

 private:
  std::chrono::milliseconds grace_;
  bool ok_ = false;
  std::string error_;
  std::string address_;
  std::optional<TempDir> dir_;
  std::vector<std::unique_ptr<ChildProcess>> processes_;
  std::optional<ScopedEnv> exported_;
};

}  // namespace testkit
