#pragma once
// Keeps a private server's null sink awake. An idle null sink sleeps in
// blocks of up to 2 s, and a new stream then waits out the rest of the block
// before it is played: its first 150 ms are "played" at once and nothing
// more for up to 2 s. A low-latency stream of silence keeps the blocks short.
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

}  // namespace testkit
