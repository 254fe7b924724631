// SPDX-License-Identifier: GPL-3.0-or-later
#include "virtual_cdrom_control.h"

#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

namespace testkit {
namespace {

using Clock = std::chrono::steady_clock;

// Launches a process with the virtual drive preloaded and talks to that drive over a Unix stream
// socket. The launcher puts the socket path and drive list into the environment and replaces the
// process; the new image then finds the path there. One command uses one connection: send() writes
// a line, reads until the peer closes and measures both against a single deadline, for which this
// helper gives the milliseconds left, never below zero. The other commands build their text and
// judge the reply that send() returns.
int MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

std::string VirtualCdromLibrary() { return ORVEX_VIRTUAL_CDROM_LIBRARY; }

std::string VirtualCdromPreload() {
  std::string preload = VirtualCdromLibrary();
  if (void* asan = dlsym(RTLD_DEFAULT, "__asan_init")) {
    Dl_info info{};
    // dladdr names the object that holds the symbol. With the runtime linked into the program that
    // object is the program itself, so the path has to contain "asan" before it goes into the
    // preload list.
    if (dladdr(asan, &info) != 0 && info.dli_fname != nullptr && std::strstr(info.dli_fname, "asan") != nullptr) {
      preload = std::string(info.dli_fname) + ":" + preload;
    }
  }
  return preload;
}

bool RunWithVirtualCdrom(char** argv, const std::string& drives) {
  if (dlsym(RTLD_DEFAULT, "orvex_virtual_cdrom_loaded") != nullptr) {
    unsetenv("LD_PRELOAD");
    return true;
  }
  // The process id survives the exec, so the socket's name is known before it.
  const std::string socket =
      (std::filesystem::temp_directory_path() / ("orvex-vcd-" + std::to_string(getpid()) + ".sock")).string();
  setenv("ORVEX_VIRTUAL_CDROM", drives.c_str(), 1);
  setenv("ORVEX_VIRTUAL_CDROM_CONTROL", socket.c_str(), 1);
  // The variables have to be set before execv, which hands the current environment to the new
  // image.
  setenv("LD_PRELOAD", VirtualCdromPreload().c_str(), 1);
  execv("/proc/self/exe", argv);
  // Reached when execv failed, since a successful one does not return.
  return false;
}

std::string VirtualCdromSocket() {
  const char* socket = std::getenv("ORVEX_VIRTUAL_CDROM_CONTROL");
  return socket != nullptr ? socket : "";
}

VirtualCdromControl::VirtualCdromControl(std::string socketPath, std::string device)
    : socket_(std::move(socketPath)), prefix_(device.empty() ? "" : "@" + device + " ") {}

std::string VirtualCdromControl::send(const std::string& command, std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The terminating null has to fit too: with the 108 bytes Linux gives sun_path, 107 characters
  // is the longest path accepted.
  if (socket_.size() >= sizeof addr.sun_path) return "error: socket path too long\n";
  std::memcpy(addr.sun_path, socket_.c_str(), socket_.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return "error: no socket\n";
  std::string reply;
  // The socket is non-blocking, so a connect still under way is no failure; the poll for writing
  // below waits for it.
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 || errno == EINPROGRESS;
  const std::string line = prefix_ + command + "\n";
  std::size_t sent = 0;
  while (ok && sent < line.size()) {
    pollfd p{fd, POLLOUT, 0};
    // Zero means the deadline passed. With no time left poll still looks once without waiting, so
    // a socket that is ready gets its turn.
    if (::poll(&p, 1, MsLeft(deadline)) <= 0) {
      ok = false;
      break;
    }
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the process. A short write is continued from `sent`.
    const ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      ok = false;
      break;
    }
    sent += static_cast<std::size_t>(n);
  }
  while (ok) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, MsLeft(deadline)) <= 0) {
      ok = false;
      break;
    }
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0) {
      ok = false;
    } else if (n == 0) {
      // The peer closing the connection marks the end of the answer. A timeout or error before
      // that discards what has arrived and gives the error text instead.
      break;
    } else {
      reply.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  if (!ok) return "error: no answer on " + socket_ + "\n";
  return reply;
}

bool VirtualCdromControl::waitReady(std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    // A probe may take 500 ms of its own, so the whole wait can run past `timeout` by about that
    // much.
    if (send("status", std::chrono::milliseconds(500)).starts_with("tray ")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool VirtualCdromControl::unreadable(int first, int last, int ms) const {
  return run("unreadable " + std::to_string(first) + "-" + std::to_string(last) + " " + std::to_string(ms));
}

bool VirtualCdromControl::wrong(int first, int last, int reads) const {
  return run("wrong " + std::to_string(first) + "-" + std::to_string(last) + " " + std::to_string(reads));
}

bool VirtualCdromControl::slow(int ms, const std::string& which) const {
  return run("slow " + std::to_string(ms) + (which.empty() ? "" : " " + which));
}

std::vector<std::string> VirtualCdromControl::log() const {
  std::vector<std::string> lines;
  // A failed send is not told apart here: its error text comes back as a line of the list.
  std::istringstream in(send("log"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool VirtualCdromControl::logged(const std::string& text) const {
  for (const std::string& line : log()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

int VirtualCdromControl::heldOpens(const std::string& path) const {
  const std::string reply = send("held " + path);
  // Accepts digits closed by a newline: "3\n" gives 3, while a lone newline or an error text gives
  // -1 before stoi could throw on it.
  if (reply.size() < 2 || reply.back() != '\n' || reply.find_first_not_of("0123456789\n") != std::string::npos)
    return -1;
  return std::stoi(reply);
}

}  // namespace testkit
