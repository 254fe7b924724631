// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Keeps a private server's null sink awake. An idle null sink sleeps in
// blocks of up to 2 s, and a new stream then waits out the rest of the block
// before it is played: its first 150 ms are "played" at once and nothing
// more for up to 2 s. A low-latency stream of silence keeps the blocks short.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/child_process.h"

namespace testkit {

class SinkKeepAlive {
 public:
  /// Starts the stream of silence and lets the sink finish the long block it
  /// may be sleeping in.
  SinkKeepAlive(const std::string& serverAddress, const std::string& sinkName);
  bool ok() const { return pacat_.running(); }

 private:
  ChildProcess pacat_;
};

/// A private sound server (PulseServer, PipeWireServer) whose null sink is
/// kept awake, for the tests that play on it and record what it plays.
template <typename Server>
class AwakeServer {
 public:
  explicit AwakeServer(const std::string& sinkName) : server_(sinkName) {
    if (server_.ok()) awake_ = std::make_unique<SinkKeepAlive>(server_.address(), server_.sinkName());
  }
  /// In ASSERT_TRUE: says what is missing.
  ::testing::AssertionResult ready() const {
    if (!server_.ok()) return ::testing::AssertionFailure() << server_.error() << "\n" << server_.log();
    if (!awake_ || !awake_->ok()) return ::testing::AssertionFailure() << "pacat did not start";
    return ::testing::AssertionSuccess();
  }
  Server& server() { return server_; }

 private:
  Server server_;
  std::unique_ptr<SinkKeepAlive> awake_;
};

}  // namespace testkit
