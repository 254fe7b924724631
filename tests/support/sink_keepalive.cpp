// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/sink_keepalive.h"

#include <thread>

namespace testkit {

// Plays silence from /dev/zero to the sink with pacat, then sleeps 2.2 s to outlast a block of 2 s
// already under way; a failed start skips the sleep.
SinkKeepAlive::SinkKeepAlive(const std::string& serverAddress, const std::string& sinkName) {
  ChildProcess::Options options;
  options.logPath = "/dev/null";
  std::string error;
  if (!pacat_.start({"pacat", "--server=" + serverAddress, "--device=" + sinkName, "--raw", "--latency-msec=10",
                     "/dev/zero"},
                    options, error))
    return;
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
}

}  // namespace testkit
