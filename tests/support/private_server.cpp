// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/private_server.h"

namespace testkit {

// Holds what a private server needs while it runs and takes it down in a fixed order. Derived
// classes call spawn() for each process and started() last, which exports the address. After
// stop() the folder is gone, so dir() and spawn() must not be used again, but error() still has
// its text.
PrivateServer::PrivateServer(const std::string& prefix, std::chrono::milliseconds grace) : grace_(grace) {
  if (!dir_.emplace(prefix).ok()) error_ = dir_->error();
}

PrivateServer::~PrivateServer() { stop(); }

bool PrivateServer::fail(std::string why) {
  error_ = std::move(why);
  return false;
}

ChildProcess* PrivateServer::spawn(const std::vector<std::string>& argv, const EnvChanges& env,
                                   const std::string& logName, const std::string& failure) {
  auto process = std::make_unique<ChildProcess>();
  std::string error;
  if (!process->startEndingWithThisThread(argv, {.env = env, .logPath = dir_->path(logName)}, error)) {
    fail(failure + error);
    return nullptr;
  }
  return processes_.emplace_back(std::move(process)).get();
}

void PrivateServer::started(const char* variable) {
  if (variable != nullptr) exported_.emplace(variable, address_);
  ok_ = true;
}

void PrivateServer::stop() {
  // The variable is put back first, while the server it names still runs.
  exported_.reset();
  for (auto it = processes_.rbegin(); it != processes_.rend(); ++it) (*it)->stop(grace_);
  processes_.clear();
  dir_.reset();
  ok_ = false;
}

}  // namespace testkit
