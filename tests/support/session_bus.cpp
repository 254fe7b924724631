#include "support/session_bus.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

namespace testkit {

SessionBus::SessionBus() {
  char pattern[] = "/tmp/orvex-dbus-XXXXXX";  // short: a socket path is limited to 107 bytes
  if (::mkdtemp(pattern) == nullptr) {
    error_ = std::string("mkdtemp: ") + std::strerror(errno);
    return;
  }
  dir_ = pattern;
  runtime_ = dir_ + "/run";
  ::mkdir(runtime_.c_str(), 0700);
  const std::string socket = dir_ + "/bus";
  address_ = "unix:path=" + socket;

  ChildProcess::Options options;
  options.logPath = dir_ + "/dbus-daemon.log";
  options.env = {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}, {"DISPLAY", std::nullopt}};
  const std::vector<std::string> argv = {"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                         "--address=" + address_};
  if (!daemon_.start(EndingWithThisThread(argv), options, error_) && !daemon_.start(argv, options, error_)) {
    error_ = "cannot start dbus-daemon (is the dbus package installed?): " + error_;
    stop();
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  struct stat st {};
  while (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
    if (daemon_.exited() || std::chrono::steady_clock::now() >= deadline) {
      error_ = "dbus-daemon gave no socket within 10 s";
      stop();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  env_.emplace("DBUS_SESSION_BUS_ADDRESS", address_);
  ok_ = true;
}

SessionBus::~SessionBus() { stop(); }

void SessionBus::stop() {
  env_.reset();
  daemon_.stop(std::chrono::seconds(2));
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    dir_.clear();
  }
  ok_ = false;
}

}  // namespace testkit
