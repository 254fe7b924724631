#include "support/pipewire_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

extern char** environ;

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

bool Exited(pid_t pid, std::chrono::milliseconds within) {
  const auto deadline = Clock::now() + within;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

PipeWireServer::PipeWireServer(std::string sinkName) : sinkName_(std::move(sinkName)) {
  start();
  if (!ok_) {
    const std::string why = error_ + "\n" + log();
    stop();
    error_ = why;
  }
}

PipeWireServer::~PipeWireServer() { stop(); }

bool PipeWireServer::startDaemon(const std::vector<std::string>& argv, const std::string& logName) {
  // setpriv ends the daemon with the thread that started it, so a crashed
  // test leaves nothing running.
  std::vector<std::string> full = {"setpriv", "--pdeathsig", "TERM", "--"};
  full.insert(full.end(), argv.begin(), argv.end());
  std::vector<char*> args;
  for (std::string& a : full) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env_) envp.push_back(e.data());
  envp.push_back(nullptr);

  const std::string logPath = dir_ + "/" + logName + ".log";
  logs_.push_back(logPath);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    error_ = "cannot start " + argv[0] + ": " + std::strerror(rc);
    return false;
  }
  pids_.push_back(pid);
  return true;
}

void PipeWireServer::start() {
  char pattern[] = "/tmp/orvex-pw-XXXXXX";  // short: socket paths are limited to 107 bytes
  if (::mkdtemp(pattern) == nullptr) {
    error_ = std::string("mkdtemp: ") + std::strerror(errno);
    return;
  }
  dir_ = pattern;
  const std::string runtime = dir_ + "/run";
  const std::string home = dir_ + "/home";
  for (const std::string& d : {runtime, home, home + "/.config", home + "/.state"}) ::mkdir(d.c_str(), 0700);
  const std::string bus = "unix:path=" + runtime + "/bus";
  address_ = "unix:" + runtime + "/pulse/native";

  // The daemons see only the private folders: no user's session, bus or display.
  const std::set<std::string> dropped = {"HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_STATE_HOME",
                                         "PULSE_SERVER", "PULSE_RUNTIME_PATH", "DBUS_SESSION_BUS_ADDRESS",
                                         "DISPLAY", "WAYLAND_DISPLAY", "PIPEWIRE_REMOTE", "PIPEWIRE_RUNTIME_DIR"};
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string entry(*e);
    if (dropped.count(entry.substr(0, entry.find('='))) == 0) env_.push_back(entry);
  }
  for (const std::string& e : {"HOME=" + home, "XDG_RUNTIME_DIR=" + runtime, "XDG_CONFIG_HOME=" + home + "/.config",
                               "XDG_STATE_HOME=" + home + "/.state", "DBUS_SESSION_BUS_ADDRESS=" + bus})
    env_.push_back(e);

  if (!startDaemon({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus}, "dbus")) return;
  if (!startDaemon({"pipewire"}, "pipewire")) return;
  if (!startDaemon({"wireplumber"}, "wireplumber")) return;
  if (!startDaemon({"pipewire-pulse"}, "pipewire-pulse")) return;

  const auto deadline = Clock::now() + std::chrono::seconds(15);
  auto waitFor = [&](auto done) {
    while (!done()) {
      for (pid_t pid : pids_) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
          error_ = "a PipeWire daemon exited during start-up";
          return false;
        }
      }
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  };
  if (!waitFor([&] { return pactl({"info"}).exitCode == 0; })) {
    if (error_.empty()) error_ = "pipewire-pulse did not answer pactl within 15 s";
    return;
  }
  ProcessResult loaded = pactl({"load-module", "module-null-sink", "sink_name=" + sinkName_, "rate=44100",
                                "channels=2", "format=s16le"});
  if (loaded.exitCode != 0) {
    error_ = "module-null-sink: " + loaded.err;
    return;
  }
  if (!waitFor([&] { return pactl({"list", "short", "sinks"}).out.find(sinkName_) != std::string::npos; })) {
    if (error_.empty()) error_ = "the null sink did not appear within 15 s";
    return;
  }
  pactl({"set-default-sink", sinkName_});

  if (const char* old = std::getenv("PULSE_SERVER")) previousPulseServer_ = old;
  ::setenv("PULSE_SERVER", address_.c_str(), 1);
  pulseServerSet_ = true;
  ok_ = true;
}

void PipeWireServer::stop() {
  if (pulseServerSet_) {
    if (previousPulseServer_)
      ::setenv("PULSE_SERVER", previousPulseServer_->c_str(), 1);
    else
      ::unsetenv("PULSE_SERVER");
    pulseServerSet_ = false;
  }
  // Clients first, the bus last.
  for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) {
    ::kill(-*it, SIGTERM);
    if (!Exited(*it, std::chrono::seconds(3))) {
      ::kill(-*it, SIGKILL);
      int status = 0;
      ::waitpid(*it, &status, 0);
    }
  }
  pids_.clear();
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    dir_.clear();
  }
  ok_ = false;
}

ProcessResult PipeWireServer::pactl(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"pactl", "--server=" + address_};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProcess(argv, std::chrono::seconds(5));
}

std::string PipeWireServer::log() const {
  std::string all;
  for (const std::string& path : logs_) all += "--- " + path + "\n" + ReadAll(path);
  return all;
}

}  // namespace testsupport
