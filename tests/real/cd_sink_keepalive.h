#pragma once
// Keeps the private server's null sink awake. An idle null sink sleeps in
// blocks of up to 2 s, and a new stream then waits out the rest of the block
// before it is played: its first 150 ms are "played" at once and nothing
// more for up to 2 s. A low-latency stream of silence keeps the blocks short.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

extern char** environ;

namespace cdtest {

class SinkKeepAlive {
 public:
  SinkKeepAlive(const std::string& serverAddress, const std::string& sink) {
    const std::string server = "--server=" + serverAddress;
    const std::string device = "--device=" + sink;
    const char* argv[] = {"pacat", server.c_str(), device.c_str(), "--raw", "--latency-msec=10",
                          "/dev/zero", nullptr};
    if (posix_spawnp(&pid_, "pacat", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
      pid_ = -1;
      return;
    }
    // Let the sink finish the long block it may be sleeping in.
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  }
  ~SinkKeepAlive() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
  SinkKeepAlive(const SinkKeepAlive&) = delete;
  SinkKeepAlive& operator=(const SinkKeepAlive&) = delete;
  bool ok() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

}  // namespace cdtest
