// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

// Runs child processes for the tests with posix_spawnp and reaps them with waitpid. RunProcess
// blocks until its child ends or the deadline passes and hands back the captured output.
// ChildProcess keeps a longer-lived child in a process group of its own, and its pid_ is above 0
// just while a child is unreaped, which is what stop() and exited() rely on. The remaining helpers
// probe a Unix socket, poll a condition and freeze a process.
extern char** environ;

namespace testkit {
namespace {

using Clock = std::chrono::steady_clock;

// This process's environment with `changes` applied.
class ChildEnv {
 public:
  explicit ChildEnv(const EnvChanges& changes) {
    // Every inherited entry whose name is in `changes` is dropped here, and the next loop adds
    // back those with a value. A name mapped to nullopt therefore ends up removed.
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      std::string entry(*e);
      std::string name = entry.substr(0, entry.find('='));
      if (changes.count(name) == 0) entries_.push_back(entry);
    }
    for (const auto& [name, value] : changes)
      if (value) entries_.push_back(name + "=" + *value);
    // Pointers are taken only once entries_ is complete: a later push_back could move the strings
    // and leave them dangling. The object must outlive the spawn call that uses get().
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
    // The child is asked before the clock is, so a timeout of zero still reaps one that has
    // already ended. An interrupted call counts as still running; another error, such as no such
    // child, gives nullopt just as a timeout does.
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
  // Nothing is run for an empty argv: exitCode stays -1 and timedOut false.
  if (argv.empty()) return result;
  // posix_spawn, which ThreadSanitizer follows. A QProcess starts its child
  // in Qt's own code on this process's memory, and the sanitizer then misses
  // this thread's locks and reports races where there are none.
  std::vector<std::string> copy = argv;
  // The spawn call wants a null-terminated array of mutable pointers; these point into `copy`,
  // which must stay unchanged until then.
  std::vector<char*> args;
  for (std::string& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  // The -1 marks an end not opened, so that when the second pipe fails the cleanup closes just the
  // first pair.
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  // Close-on-exec keeps the original pipe ends out of the child. Its descriptors 1 and 2 are dup2
  // copies, which do not carry the flag.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    result.err = std::string("pipe: ") + std::strerror(errno);
    for (int fd : {out[0], out[1], err[0], err[1]})
      if (fd >= 0) ::close(fd);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A signal mask survives exec, so the child gets an empty one; otherwise a signal blocked in
  // this thread would be blocked there too.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  ::close(err[1]);
  // posix_spawnp returns the error number itself, so the message uses rc and not errno. The write
  // ends are closed above in either case: while this process held them, the reads would never see
  // the end of the output.
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    result.err = argv[0] + ": " + std::strerror(rc);
    return result;
  }
  // Read both until the child has ended: a daemon it leaves behind may hold
  // the pipes open for longer.
  const auto deadline = Clock::now() + timeout;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* into[2] = {&result.out, &result.err};
  std::optional<int> status;
  const auto drain = [&](int waitMs) {
    // Negative descriptors are ignored by poll, so once both pipes are closed this is simply a
    // sleep of waitMs and the loop below does not spin.
    if (::poll(fds, 2, waitMs) <= 0) return;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        into[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // End of output or a read error retires this pipe, while an interrupted read leaves it for
        // the next round.
        fds[i].fd = -1;
      }
    }
  };
  while (!status) {
    if (Clock::now() >= deadline) {
      result.timedOut = true;
      ::kill(pid, SIGKILL);
      // The blocking wait leaves no zombie. Its status is kept out of `status`, so a timed-out run
      // reports exitCode -1.
      int killed = 0;
      ::waitpid(pid, &killed, 0);
      break;
    }
    drain(20);
    int st = 0;
    if (::waitpid(pid, &st, WNOHANG) == pid) status = st;
  }
  // What the child wrote just before it ended.
  for (int round = 0; round < 64 && (fds[0].fd >= 0 || fds[1].fd >= 0); ++round) {
    const std::size_t before = result.out.size() + result.err.size();
    drain(0);
    if (result.out.size() + result.err.size() == before) break;
  }
  for (const pollfd& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  // A child ended by a signal has no exit code and keeps the -1.
  if (status && WIFEXITED(*status)) result.exitCode = WEXITSTATUS(*status);
  return result;
}

ChildProcess::~ChildProcess() {
  stop();
  closeOut();
}

bool ChildProcess::start(const std::vector<std::string>& argv, const Options& options, std::string& error) {
  // A reused object first ends its earlier child and closes that pipe, so neither is lost when the
  // fields are overwritten.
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
    // Sharing one open file keeps stdout and stderr in the order they were written.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  // Group 0 means a new group numbered like the child's pid, which is why stop() can signal the
  // whole group with -pid_.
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
  // Without this check a pid_ of -1 would turn into a signal to process 1. It also makes a
  // repeated stop() harmless.
  if (pid_ > 0) {
    ::kill(-pid_, SIGTERM);
    // Only the child itself is waited for; other members of its group may still be running when
    // this returns.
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
  // The status is handed out once: the child is reaped, its pid may be reused, and later calls
  // return nullopt.
  pid_ = -1;
  return status;
}

void ChildProcess::closeOut() {
  if (out_ >= 0) ::close(out_);
  out_ = -1;
}

bool ChildProcess::startEndingWithThisThread(const std::vector<std::string>& argv, const Options& options,
                                             std::string& error) {
  // The second start runs only if the first fails, and `error` may then hold the first message
  // although the result is true. A program that setpriv cannot find shows up as an early exit, not
  // as a failed start.
  return start(EndingWithThisThread(argv), options, error) || start(argv, options, error);
}

std::vector<std::string> EndingWithThisThread(const std::vector<std::string>& argv) {
  // The "--" ends setpriv's own options, so flags in argv reach the program: {"pipewire"} becomes
  // setpriv --pdeathsig TERM -- pipewire.
  std::vector<std::string> guarded = {"setpriv", "--pdeathsig", "TERM", "--"};
  guarded.insert(guarded.end(), argv.begin(), argv.end());
  return guarded;
}

bool Accepts(const std::string& path) {
  sockaddr_un address{};
  // The path needs room for its terminating zero; a longer one is refused rather than cut to
  // another name.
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
    // `ready` is asked first, so it is tried at least once and wins over an `ended` or a deadline
    // that comes at the same moment.
    if (ready()) return true;
    if ((ended && ended()) || Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(interval);
  }
}

FrozenProcess::FrozenProcess(pid_t pid) : pid_(pid), stopped_(::kill(pid, SIGSTOP) == 0) {}

FrozenProcess::~FrozenProcess() {
  // A stopped process acts on SIGTERM only after it continues, so this should end before the
  // owner's stop() is called.
  if (stopped_) ::kill(pid_, SIGCONT);
}

}  // namespace testkit
