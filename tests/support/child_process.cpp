// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace testkit {
namespace {

using Clock = std::chrono::steady_clock;

// This process's environment with `changes` applied.
class ChildEnv {
 public:
  explicit ChildEnv(const EnvChanges& changes) {
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      std::string entry(*e);
      std::string name = entry.substr(0, entry.find('='));
      if (changes.count(name) == 0) entries_.push_back(entry);
    }
    for (const auto& [name, value] : changes)
      if (value) entries_.push_back(name + "=" + *value);
    for (std::string& entry : entries_) pointers_.push_back(entry.data());
    pointers_.push_back(nullptr);
  }
  char** get() { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

// Waits up to timeout for pid to exit; returns its wait status or nullopt.
std::optional<int> WaitFor(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  ProcessResult result;
  if (argv.empty()) return result;
  QStringList args;
  for (std::size_t i = 1; i < argv.size(); ++i) args << QString::fromStdString(argv[i]);
  const auto deadline = Clock::now() + timeout;
  auto left = [&] {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<long long>(ms, 1));
  };
  QProcess process;
  process.setStandardInputFile(QProcess::nullDevice());
  process.start(QString::fromStdString(argv[0]), args);
  if (!process.waitForStarted(left())) {
    result.err = argv[0] + ": " + process.errorString().toStdString();
    return result;
  }
  if (!process.waitForFinished(left())) {
    result.timedOut = true;
    process.kill();
    process.waitForFinished(200);
  } else if (process.exitStatus() == QProcess::NormalExit) {
    result.exitCode = process.exitCode();
  }
  result.out = process.readAllStandardOutput().toStdString();
  result.err = process.readAllStandardError().toStdString();
  return result;
}

ChildProcess::~ChildProcess() {
  stop();
  closeOut();
}

bool ChildProcess::start(const std::vector<std::string>& argv, const Options& options, std::string& error) {
  stop();
  closeOut();
  if (argv.empty()) {
    error = "nothing to start";
    return false;
  }
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (std::string& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  ChildEnv env(options.env);

  int out[2] = {-1, -1};
  const bool piped = options.logPath.empty();
  if (piped && ::pipe2(out, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (piped) {
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, options.logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);

  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), env.get());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (piped) ::close(out[1]);
  if (rc != 0) {
    if (piped) ::close(out[0]);
    error = argv[0] + ": " + std::strerror(rc);
    return false;
  }
  pid_ = pid;
  out_ = piped ? out[0] : -1;
  logPath_ = options.logPath;
  return true;
}

std::string ChildProcess::log() const {
  if (logPath_.empty()) return "";
  std::ifstream in(logPath_, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
  if (pid_ > 0) {
    ::kill(-pid_, SIGTERM);
    if (!WaitFor(pid_, grace)) {
      ::kill(-pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    ::kill(-pid_, SIGKILL);  // stragglers left in the group
    pid_ = -1;
  }
}

std::optional<int> ChildProcess::exited() {
  if (pid_ <= 0) return std::nullopt;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
  pid_ = -1;
  return status;
}

void ChildProcess::closeOut() {
  if (out_ >= 0) ::close(out_);
  out_ = -1;
}

bool ChildProcess::startEndingWithThisThread(const std::vector<std::string>& argv, const Options& options,
                                             std::string& error) {
  return start(EndingWithThisThread(argv), options, error) || start(argv, options, error);
}

std::vector<std::string> EndingWithThisThread(const std::vector<std::string>& argv) {
  std::vector<std::string> guarded = {"setpriv", "--pdeathsig", "TERM", "--"};
  guarded.insert(guarded.end(), argv.begin(), argv.end());
  return guarded;
}

bool Accepts(const std::string& path) {
  sockaddr_un address{};
  if (path.size() >= sizeof(address.sun_path)) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return connected;
}

bool WaitUntil(std::chrono::milliseconds timeout, const std::function<bool()>& ready,
               const std::function<bool()>& ended, std::chrono::milliseconds interval) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (ready()) return true;
    if ((ended && ended()) || Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(interval);
  }
}

}  // namespace testkit
