#include "support/pulse_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <complex>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <numbers>
#include <sstream>
#include <thread>

extern char** environ;

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

bool MakePipe(Pipe& p) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  p.read = Fd(fds[0]);
  p.write = Fd(fds[1]);
  return true;
}

// Environment of a child: this process's, with some names replaced or removed
// (an empty optional removes the name).
class ChildEnv {
 public:
  explicit ChildEnv(const std::map<std::string, std::optional<std::string>>& changes) {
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

struct Child {
  pid_t pid = -1;
  Fd out;
  Fd err;
};

// Starts argv in its own process group, stdin from /dev/null. stdout and
// stderr go to pipes, or both to logPath when it is given.
bool Spawn(const std::vector<std::string>& argv, char** envp, const std::string& logPath,
           Child& child, std::string& error) {
  std::vector<char*> args;
  std::vector<std::string> copy = argv;
  for (std::string& a : copy) args.push_back(a.data());
  args.push_back(nullptr);

  Pipe out, err;
  if (logPath.empty() && (!MakePipe(out) || !MakePipe(err))) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (logPath.empty()) {
    posix_spawn_file_actions_adddup2(&actions, out.write.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, err.write.get(), 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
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
  int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    error = argv[0] + ": " + std::strerror(rc);
    return false;
  }
  child.pid = pid;
  child.out = std::move(out.read);
  child.err = std::move(err.read);
  return true;
}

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

// Ends a child and everything it started, politely first.
void KillGroup(pid_t pid, std::chrono::milliseconds grace) {
  if (pid <= 0) return;
  ::kill(-pid, SIGTERM);
  if (!WaitFor(pid, grace)) {
    ::kill(-pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  ::kill(-pid, SIGKILL);  // stragglers left in the group
}

int ExitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  ProcessResult result;
  ChildEnv env({});
  Child child;
  std::string error;
  if (argv.empty() || !Spawn(argv, env.get(), "", child, error)) {
    result.err = error;
    return result;
  }
  const auto deadline = Clock::now() + timeout;
  pollfd fds[2] = {{child.out.get(), POLLIN, 0}, {child.err.get(), POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      break;
    }
    int n = ::poll(fds, 2, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
  if (result.timedOut) {
    KillGroup(child.pid, std::chrono::milliseconds(200));
    return result;
  }
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (auto status = WaitFor(child.pid, std::max(left, std::chrono::milliseconds(100)))) {
    result.exitCode = ExitCodeOf(*status);
  } else {
    result.timedOut = true;
    KillGroup(child.pid, std::chrono::milliseconds(200));
  }
  return result;
}

PulseServer::PulseServer(std::string sinkName) : sinkName_(std::move(sinkName)) {
  start();
  if (!ok_) stop();
}

PulseServer::~PulseServer() { stop(); }

void PulseServer::start() {
  char pattern[] = "/tmp/orvex-pulse-XXXXXX";  // short: a socket path is limited to 107 bytes
  if (::mkdtemp(pattern) == nullptr) {
    error_ = std::string("mkdtemp: ") + std::strerror(errno);
    return;
  }
  dir_ = pattern;
  const std::string runtime = dir_ + "/run";
  const std::string home = dir_ + "/home";
  for (const std::string& d : {runtime, home, runtime + "/pulse", home + "/.config"})
    ::mkdir(d.c_str(), 0700);
  const std::string socket = runtime + "/native";
  address_ = "unix:" + socket;
  logPath_ = dir_ + "/pulseaudio.log";

  // Its own HOME and runtime dirs; no D-Bus, no display, no way back to the
  // user's session.
  ChildEnv env({{"HOME", home},
                {"XDG_RUNTIME_DIR", runtime},
                {"XDG_CONFIG_HOME", home + "/.config"},
                {"PULSE_RUNTIME_PATH", runtime + "/pulse"},
                {"PULSE_STATE_PATH", home + "/state"},
                {"PULSE_SERVER", std::nullopt},
                {"PULSE_SINK", std::nullopt},
                {"PULSE_SOURCE", std::nullopt},
                {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                {"DISPLAY", std::nullopt},
                {"WAYLAND_DISPLAY", std::nullopt}});
  std::vector<std::string> argv = {
      "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=false",
      "--use-pid-file=false", "--system=false", "--realtime=false", "--high-priority=false",
      "--log-target=stderr",
      "-L", "module-null-sink sink_name=" + sinkName_ + " rate=44100 channels=2 format=s16le",
      "-L", "module-native-protocol-unix socket=" + socket + " auth-anonymous=1"};
  // setpriv ends the server with the thread that started it, so a test
  // process that crashes leaves no server behind; without setpriv, plain.
  std::vector<std::string> guarded = {"setpriv", "--pdeathsig", "TERM", "--"};
  guarded.insert(guarded.end(), argv.begin(), argv.end());
  Child child;
  std::string error;
  if (!Spawn(guarded, env.get(), logPath_, child, error) && !Spawn(argv, env.get(), logPath_, child, error)) {
    error_ = "cannot start pulseaudio (is the pulseaudio package installed?): " + error;
    return;
  }
  pid_ = child.pid;

  const auto deadline = Clock::now() + std::chrono::seconds(15);
  std::string lastReply;
  for (;;) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = "pulseaudio exited during start-up (status " + std::to_string(status) +
               "):\n" + log();
      return;
    }
    ProcessResult info = pactl({"info"});
    if (info.exitCode == 0 && info.out.find(sinkName_) != std::string::npos) break;
    lastReply = info.err;
    if (Clock::now() >= deadline) {
      error_ = "pulseaudio did not answer pactl within 15 s: " + lastReply + "\n" + log();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  if (const char* old = std::getenv("PULSE_SERVER")) previousPulseServer_ = old;
  ::setenv("PULSE_SERVER", address_.c_str(), 1);
  pulseServerSet_ = true;
  ok_ = true;
}

void PulseServer::stop() {
  if (pulseServerSet_) {
    if (previousPulseServer_)
      ::setenv("PULSE_SERVER", previousPulseServer_->c_str(), 1);
    else
      ::unsetenv("PULSE_SERVER");
    pulseServerSet_ = false;
  }
  if (pid_ > 0) KillGroup(pid_, std::chrono::seconds(3));
  pid_ = -1;
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    dir_.clear();
  }
  ok_ = false;
}

std::string PulseServer::log() const { return logPath_.empty() ? "" : ReadFile(logPath_); }

ProcessResult PulseServer::pactl(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"pactl", "--server=" + address_};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProcess(argv, std::chrono::seconds(5));
}

std::optional<SinkVolume> PulseServer::sinkVolume() const {
  ProcessResult r = pactl({"get-sink-volume", sinkName_});
  if (r.exitCode != 0) return std::nullopt;
  // "Volume: front-left: 32768 /  50% / -18.06 dB,   front-right: 32768 / ..."
  auto rawAfter = [&](const std::string& key) -> std::optional<std::uint32_t> {
    size_t at = r.out.find(key);
    if (at == std::string::npos) return std::nullopt;
    return static_cast<std::uint32_t>(std::strtoul(r.out.c_str() + at + key.size(), nullptr, 10));
  };
  auto left = rawAfter("front-left:");
  auto right = rawAfter("front-right:");
  if (!left || !right) return std::nullopt;
  return SinkVolume{*left, *right};
}

std::optional<bool> PulseServer::sinkMuted() const {
  ProcessResult r = pactl({"get-sink-mute", sinkName_});
  if (r.exitCode != 0) return std::nullopt;
  if (r.out.find("Mute: yes") != std::string::npos) return true;
  if (r.out.find("Mute: no") != std::string::npos) return false;
  return std::nullopt;
}

bool PulseServer::setSinkVolume(std::uint32_t left, std::uint32_t right) const {
  return pactl({"set-sink-volume", sinkName_, std::to_string(left), std::to_string(right)})
             .exitCode == 0;
}

bool PulseServer::setSinkMuted(bool muted) const {
  return pactl({"set-sink-mute", sinkName_, muted ? "1" : "0"}).exitCode == 0;
}

struct Recording::State {
  Child child;
  std::thread reader;
  mutable std::mutex mutex;
  std::condition_variable arrived;
  std::string bytes;
  bool ended = false;
};

Recording::Recording(const PulseServer& server) : Recording(server.address(), server.sinkName()) {}

Recording::Recording(const std::string& serverAddress, const std::string& sinkName)
    : state_(std::make_unique<State>()) {
  ChildEnv env({});
  const std::vector<std::string> argv = {
      "parec", "--server=" + serverAddress, "--raw", "--format=s16le", "--rate=44100",
      "--channels=2", "--latency-msec=20", "--client-name=orvex-recording",
      "-d", sinkName + ".monitor"};
  if (!Spawn(argv, env.get(), "", state_->child, error_)) return;
  state_->child.err.reset();  // parec says little; a closed pipe just drops it
  state_->reader = std::thread([s = state_.get()] {
    char buf[16384];
    for (;;) {
      ssize_t got = ::read(s->child.out.get(), buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      std::lock_guard lock(s->mutex);
      if (got <= 0) {
        s->ended = true;
        s->arrived.notify_all();
        return;
      }
      s->bytes.append(buf, static_cast<size_t>(got));
      s->arrived.notify_all();
    }
  });
  // Sound played before the stream is connected would be lost.
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < deadline) {
    ProcessResult r = RunProcess({"pactl", "--server=" + serverAddress, "list", "source-outputs"}, std::chrono::seconds(5));
    if (r.exitCode == 0 && r.out.find("orvex-recording") != std::string::npos) {
      ok_ = true;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  error_ = "parec did not connect within 5 s";
}

Recording::~Recording() {
  if (state_->child.pid > 0) KillGroup(state_->child.pid, std::chrono::seconds(1));
  if (state_->reader.joinable()) state_->reader.join();  // EOF once parec is gone
}

bool Recording::waitForFrames(std::size_t frames, std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  return state_->arrived.wait_for(lock, timeout, [&] {
    return state_->bytes.size() >= frames * 4 || state_->ended;
  }) && state_->bytes.size() >= frames * 4;
}

std::vector<std::int16_t> Recording::samples() const {
  std::lock_guard lock(state_->mutex);
  std::vector<std::int16_t> out(state_->bytes.size() / 4 * 2);
  std::memcpy(out.data(), state_->bytes.data(), out.size() * sizeof(std::int16_t));
  return out;
}

void Recording::clear() {
  std::lock_guard lock(state_->mutex);
  state_->bytes.erase(0, state_->bytes.size() / 4 * 4);
}

std::vector<std::int16_t> PulseServer::record(std::chrono::milliseconds duration) const {
  Recording recording(*this);
  if (!recording.ok()) return {};
  const size_t frames = static_cast<size_t>(duration.count()) * kSampleRate / 1000;
  recording.waitForFrames(frames, duration + std::chrono::seconds(5));
  std::vector<std::int16_t> samples = recording.samples();
  if (samples.size() > frames * 2) samples.resize(frames * 2);
  return samples;
}

namespace {

std::vector<double> ChannelOf(const std::vector<std::int16_t>& stereo, Channel channel) {
  std::vector<double> out;
  out.reserve(stereo.size() / 2);
  for (size_t i = 0; i + 1 < stereo.size(); i += 2) {
    switch (channel) {
      case Channel::Left: out.push_back(stereo[i]); break;
      case Channel::Right: out.push_back(stereo[i + 1]); break;
      case Channel::Both: out.push_back((stereo[i] + stereo[i + 1]) / 2.0); break;
    }
  }
  return out;
}

void Fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const double angle = -2 * std::numbers::pi / static_cast<double>(len);
    const std::complex<double> step(std::cos(angle), std::sin(angle));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> w(1);
      for (size_t k = 0; k < len / 2; ++k) {
        auto u = a[i + k];
        auto v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        w *= step;
      }
    }
  }
}

}  // namespace

double Rms(const std::vector<std::int16_t>& stereo, Channel channel) {
  if (channel == Channel::Both) {
    if (stereo.empty()) return 0;
    double sum = 0;
    for (std::int16_t s : stereo) sum += static_cast<double>(s) * s;
    return std::sqrt(sum / static_cast<double>(stereo.size()));
  }
  std::vector<double> x = ChannelOf(stereo, channel);
  if (x.empty()) return 0;
  double sum = 0;
  for (double s : x) sum += s * s;
  return std::sqrt(sum / static_cast<double>(x.size()));
}

std::vector<std::int16_t> AudiblePart(const std::vector<std::int16_t>& stereo, int threshold) {
  const size_t frames = stereo.size() / 2;
  auto loud = [&](size_t f) {
    return std::abs(stereo[2 * f]) > threshold || std::abs(stereo[2 * f + 1]) > threshold;
  };
  size_t first = 0;
  while (first < frames && !loud(first)) ++first;
  if (first == frames) return {};
  size_t last = frames - 1;
  while (last > first && !loud(last)) --last;
  const size_t span = last - first + 1;
  const size_t begin = first + span / 4;
  const size_t end = begin + span / 2;
  return std::vector<std::int16_t>(stereo.begin() + static_cast<std::ptrdiff_t>(2 * begin),
                                   stereo.begin() + static_cast<std::ptrdiff_t>(2 * end));
}

double DominantFrequency(const std::vector<std::int16_t>& stereo, int sampleRate, Channel channel) {
  std::vector<double> x = ChannelOf(stereo, channel);
  size_t n = 1;
  while (n * 2 <= x.size() && n < 65536) n *= 2;
  if (n < 64) return 0;
  std::vector<std::complex<double>> a(n);
  for (size_t i = 0; i < n; ++i) {
    const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) /
                                             static_cast<double>(n - 1));
    a[i] = x[i] * hann;
  }
  Fft(a);
  size_t peak = 1;
  for (size_t k = 2; k < n / 2; ++k)
    if (std::abs(a[k]) > std::abs(a[peak])) peak = k;
  // Parabolic interpolation between the neighbouring bins.
  double offset = 0;
  if (peak + 1 < n / 2) {
    const double l = std::abs(a[peak - 1]), c = std::abs(a[peak]), r = std::abs(a[peak + 1]);
    const double denom = l - 2 * c + r;
    if (denom != 0) offset = 0.5 * (l - r) / denom;
  }
  return (static_cast<double>(peak) + offset) * sampleRate / static_cast<double>(n);
}

}  // namespace testsupport
