// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Child processes of the test kit: a command run to its end with a deadline,
// and a helper (a server, a recorder, a player) that runs until its owner
// ends it. Nothing here knows what the child is.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testkit {

/// Result of a child process run with a deadline.
struct ProcessResult {
  int exitCode = -1;  // -1 when it did not exit normally
  bool timedOut = false;
  std::string out;
  std::string err;
};

/// Runs argv[0] (looked up on PATH), stdin from /dev/null, with a deadline;
/// the child is killed when the deadline passes.
ProcessResult RunProcess(const std::vector<std::string>& argv,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));

/// Names to change in a child's environment: set to the value, or removed
/// when it has none. The rest is this process's environment.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

/// A child that runs until stop() or the owner's end: in a process group of
/// its own (stop() ends whatever it started too), stdin from /dev/null.
/// Not QProcess: that one kills only its child, and a recorder's output is
/// read on a thread of its own.
class ChildProcess {
 public:
  struct Options {
    EnvChanges env;
    /// stdout and stderr appended to this file; empty: stdout to a pipe
    /// read with outFd(), stderr to /dev/null.
    std::string logPath;
  };

  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  /// Starts argv; false with `error` set when it could not be started.
  bool start(const std::vector<std::string>& argv, const Options& options, std::string& error);
  /// start() through EndingWithThisThread; plainly where that cannot start
  /// (no setpriv), the child then outliving a crashed test.
  bool startEndingWithThisThread(const std::vector<std::string>& argv, const Options& options, std::string& error);
  /// Ends the child and its group: SIGTERM, then SIGKILL after `grace`.
  /// outFd() stays open (a reader may still be draining it) until the
  /// object ends or starts again.
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(1));

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  /// Its wait status once it has ended by itself (it is then no longer
  /// running); nullopt while it runs.
  std::optional<int> exited();
  /// The read end of its stdout; -1 when its output goes to a log file.
  int outFd() const { return out_; }
  /// Its log file, and what it has written there so far (for failure
  /// messages); empty when its output goes to a pipe.
  const std::string& logPath() const { return logPath_; }
  std::string log() const;

 private:
  void closeOut();
  pid_t pid_ = -1;
  int out_ = -1;
  std::string logPath_;
};

/// The argv that ends a child with the thread that starts it (setpriv's
/// parent-death signal), so a crashed test leaves nothing running.
std::vector<std::string> EndingWithThisThread(const std::vector<std::string>& argv);

/// Whether a server listens on the Unix socket at `path` (a connection is
/// made and closed at once).
bool Accepts(const std::string& path);

/// Asks `ready` every `interval` until it holds (true), or until `ended`
/// holds (a child waited on has gone) or `timeout` has passed (false).
bool WaitUntil(std::chrono::milliseconds timeout, const std::function<bool()>& ready,
               const std::function<bool()>& ended = {},
               std::chrono::milliseconds interval = std::chrono::milliseconds(20));

/// Stops the process `pid` where it stands (SIGSTOP), as a server that hangs,
/// and lets it go on (SIGCONT) when this ends, so that it can be ended.
class FrozenProcess {
 public:
  explicit FrozenProcess(pid_t pid);
  ~FrozenProcess();
  FrozenProcess(const FrozenProcess&) = delete;
  FrozenProcess& operator=(const FrozenProcess&) = delete;

  /// False when the process could not be stopped.
  bool ok() const { return stopped_; }

 private:
  pid_t pid_;
  bool stopped_;
};

}  // namespace testkit
