// SPDX-License-Identifier: GPL-3.0-or-later
// Bringing the running window back: MPRIS Raise and a second start, on a
// private Xvfb with openbox, with and without a session bus; a second
// start's disc image handed to the running window; the raise socket flooded.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/mci/cd_audio_source.h"
#include "platform/ui/raise_window.h"
#include "support/child_process.h"
#include "support/disc_image.h"
#include "support/pulse_server.h"
#include "support/scoped_env.h"
#include "support/session_bus.h"
#include "support/signal_measure.h"
#include "support/sink_keepalive.h"
#include "support/sink_recording.h"
#include "support/temp_dir.h"
#include "support/trace_file.h"
#include "support/x_session.h"

namespace {

using testkit::ChildProcess;
using testkit::RunProcess;

constexpr auto kWait = std::chrono::seconds(20);

/// "Normal" or "Iconic", as the window manager has the window; empty when unknown.
std::string WindowState(const std::string& window) {
  const testkit::ProcessResult r = RunProcess({"xprop", "-id", window, "WM_STATE"});
  const std::string key = "window state: ";
  const std::size_t at = r.out.find(key);
  if (at == std::string::npos) return {};
  const std::size_t end = r.out.find('\n', at);
  return r.out.substr(at + key.size(), end - at - key.size());
}

bool WaitForState(const std::string& window, const std::string& state) {
  return testkit::WaitUntil(
      kWait, [&] { return WindowState(window) == state; }, {}, std::chrono::milliseconds(50));
}

class DesktopRaise : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    program_ = QCoreApplication::applicationDirPath().toStdString() + "/../orvex-cd-mixer";
    ASSERT_TRUE(QFile::exists(QString::fromStdString(program_))) << program_;
    ASSERT_TRUE(bus_.ok()) << bus_.error();
    ASSERT_TRUE(x_.ok()) << x_.error();
    // The lock, the raise socket and (when used) the bus in the test's own folders.
    env_.set("XDG_RUNTIME_DIR", bus_.runtimeDir());
    env_.set("DISPLAY", x_.display());
    if (!GetParam()) env_.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    env_.set("QT_QPA_PLATFORM", "xcb");
    env_.set("ORVEX_CDAUDIO", "sim:disc=demo");
    env_.set("ORVEX_MIXER", "sim");

    std::vector<std::string> argv = {program_};
    const std::vector<std::string> more = FirstArguments();
    argv.insert(argv.end(), more.begin(), more.end());
    std::string error;
    ASSERT_TRUE(
        first_.start(testkit::EndingWithThisThread(argv), {.env = {}, .logPath = log_.path("first.log")}, error))
        << error;
    const testkit::ProcessResult found =
        RunProcess({"xdotool", "search", "--sync", "--name", "^Orvex CD Player \\+ Mixer$"}, kWait);
    ASSERT_EQ(found.exitCode, 0) << "the window did not appear";
    window_ = found.out.substr(0, found.out.find('\n'));
    ASSERT_TRUE(WaitForState(window_, "Normal"));
  }
  void TearDown() override { first_.stop(); }
  /// What the first copy is started with after its name.
  virtual std::vector<std::string> FirstArguments() const { return {}; }

  void Minimise() {
    ASSERT_EQ(RunProcess({"xdotool", "windowminimize", window_}).exitCode, 0);
    ASSERT_TRUE(WaitForState(window_, "Iconic")) << "the window did not minimise";
  }

  testkit::TempDir log_{"orvex-raise-log"};
  std::string program_;
  std::string window_;
  testkit::SessionBus bus_;
  testkit::XSession x_{true};  // openbox on it
  testkit::EnvStack env_;
  ChildProcess first_;
};

TEST_P(DesktopRaise, SecondStartEndsAtOnceAndRaisesTheFirstWindow) {
  Minimise();
  const testkit::ProcessResult second = RunProcess({program_}, kWait);
  EXPECT_FALSE(second.timedOut);
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_TRUE(WaitForState(window_, "Normal")) << "the first window stayed minimised";
  EXPECT_FALSE(first_.exited().has_value()) << "the first copy ended";
  // The second copy made no window of its own.
  const testkit::ProcessResult windows =
      RunProcess({"xdotool", "search", "--name", "^Orvex CD Player \\+ Mixer$"});
  EXPECT_EQ(windows.out, window_ + "\n");
}

std::string BusOrSocketName(const ::testing::TestParamInfo<bool>& info);
INSTANTIATE_TEST_SUITE_P(BusOrSocket, DesktopRaise, ::testing::Values(true, false), BusOrSocketName);

using MprisRaise = DesktopRaise;

TEST_P(MprisRaise, RaiseRestoresTheMinimisedWindow) {
  Minimise();
  const testkit::ProcessResult call =
      RunProcess({"gdbus", "call", "--session", "--dest", "org.mpris.MediaPlayer2.orvex_cd_mixer", "--object-path",
                  "/org/mpris/MediaPlayer2", "--method", "org.mpris.MediaPlayer2.Raise"},
                 kWait);
  EXPECT_EQ(call.exitCode, 0) << call.err;
  EXPECT_TRUE(WaitForState(window_, "Normal")) << "the window stayed minimised";
}

INSTANTIATE_TEST_SUITE_P(Bus, MprisRaise, ::testing::Values(true));

/// The processes named `name` whose environment holds `entry`.
std::vector<pid_t> ProcessesWith(const std::string& name, const std::string& entry) {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (const dirent* e = ::readdir(proc)) {
    const std::string pid = e->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm("/proc/" + pid + "/comm");
    std::string command;
    if (!std::getline(comm, command) || command != name) continue;
    std::ifstream environ("/proc/" + pid + "/environ");
    for (std::string variable; std::getline(environ, variable, '\0');) {
      if (variable == entry) found.push_back(std::stoi(pid));
    }
  }
  ::closedir(proc);
  return found;
}

using NoBusNamed = DesktopRaise;

TEST_P(NoBusNamed, StartsNoBusOfItsOwn) {
  // Both copies have asked for what they want of a bus by now: the window
  // is up, and the second one has ended.
  ASSERT_EQ(RunProcess({program_}, kWait).exitCode, 0);
  // Whatever libdbus would have started carries this test's own folder.
  const std::string runtime = "XDG_RUNTIME_DIR=" + bus_.runtimeDir();
  for (const char* name : {"dbus-launch", "dbus-daemon"})
    EXPECT_EQ(ProcessesWith(name, runtime), std::vector<pid_t>{}) << name << " started";
}

INSTANTIATE_TEST_SUITE_P(WithoutABus, NoBusNamed, ::testing::Values(false));

std::string BusOrSocketName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "OnTheSessionBus" : "WithoutABus";
}

/// The first copy on one disc image given on its command line, its sound on
/// a private PulseAudio.
class DiscHandover : public DesktopRaise {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pulse_.ready());
    ASSERT_TRUE(images_.ok()) << images_.error();
    ASSERT_TRUE(images_.write("other", {1000, 1250}, testkit::DiscImages::kTrackSeconds, other_));
    DesktopRaise::SetUp();
    ASSERT_TRUE(WaitForTracks("3")) << first_.log();
  }
  std::vector<std::string> FirstArguments() const override { return {images_.tones().cue}; }

  /// The track count the window read at its last disc set-up.
  std::string Tracks() const {
    std::string count;
    for (const testkit::MciLine& line : trace_.mciLines())
      if (line.command == "status cd number of tracks wait") count = line.reply;
    return count;
  }
  bool WaitForTracks(const std::string& count) const {
    return testkit::WaitUntil(
        kWait, [&] { return Tracks() == count; }, [&] { return first_.running() && false; });
  }

  testkit::AwakeServer<testkit::PulseServer> pulse_{"orvex_handover"};
  testkit::DiscImages images_;
  testkit::TestDisc other_;
  testkit::TraceFile trace_;
};

TEST_P(DiscHandover, ASecondStartsImageBecomesTheRunningWindowsDisc) {
  Minimise();
  // As a file manager passes it.
  const testkit::ProcessResult second = RunProcess({program_, platform::mci::FileUri(other_.cue)}, kWait);
  EXPECT_FALSE(second.timedOut);
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_EQ(second.err, "");
  EXPECT_TRUE(WaitForState(window_, "Normal")) << "the first window stayed minimised";
  EXPECT_TRUE(WaitForTracks("2")) << "the window still has " << Tracks() << " tracks";
  EXPECT_FALSE(first_.exited().has_value()) << first_.log();

  // What is no disc image is said, and the window still comes up.
  Minimise();
  const testkit::ProcessResult device = RunProcess({program_, "/dev/null"}, kWait);
  EXPECT_EQ(device.exitCode, 0);
  EXPECT_NE(device.err.find("only a disc image goes into its drive"), std::string::npos) << device.err;
  EXPECT_TRUE(WaitForState(window_, "Normal"));
  EXPECT_EQ(Tracks(), "2");
}

using PlayedDisc = DiscHandover;

TEST_P(PlayedDisc, IsTheOneHandedOver) {
  ASSERT_EQ(RunProcess({program_, other_.cue}, kWait).exitCode, 0);
  ASSERT_TRUE(WaitForTracks("2"));
  const testkit::ProcessResult play =
      RunProcess({"gdbus", "call", "--session", "--dest", "org.mpris.MediaPlayer2.orvex_cd_mixer", "--object-path",
                  "/org/mpris/MediaPlayer2", "--method", "org.mpris.MediaPlayer2.Player.Play"},
                 kWait);
  ASSERT_EQ(play.exitCode, 0) << play.err;
  // The first stretch with sound in it, however long the stream takes to start.
  double tone = 0;
  testkit::WaitUntil(kWait, [&] {
    tone = testkit::SteadyTone(testkit::RecordSink(pulse_.server(), std::chrono::milliseconds(700)));
    return tone > 0;
  });
  EXPECT_NEAR(tone, 1000, 10);
}

INSTANTIATE_TEST_SUITE_P(BusOrSocket, DiscHandover, ::testing::Values(true, false), BusOrSocketName);
// Played through MPRIS.
INSTANTIATE_TEST_SUITE_P(Bus, PlayedDisc, ::testing::Values(true), BusOrSocketName);

/// How many fds `pid` has open.
int OpenFds(pid_t pid) {
  int count = 0;
  if (DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (const dirent* entry = ::readdir(dir))
      if (entry->d_name[0] != '.') ++count;
    ::closedir(dir);
  }
  return count;
}

/// Resident memory of `pid`, in kB; -1 when unknown.
long ResidentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

/// A client of the raise socket that connects (without waiting for a full
/// backlog) and then does what it likes.
class RawClient {
 public:
  explicit RawClient(const std::string& path)
      : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  bool connected() const { return connected_; }
  /// Sends bytes without a newline until the other end gives up, `most`
  /// bytes are out or `timeout` has passed; what it took.
  std::size_t sendEndlessly(std::size_t most, std::chrono::milliseconds timeout) {
    const std::string chunk(64 * 1024, 'x');
    std::size_t sent = 0;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (sent < most && std::chrono::steady_clock::now() < end) {
      const ssize_t n = ::send(fd_, chunk.data(), chunk.size(), MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      } else {
        break;
      }
    }
    return sent;
  }

 private:
  int fd_;
  bool connected_ = false;
};

using RaiseSocketFlood = DesktopRaise;

TEST_P(RaiseSocketFlood, LeavesFdsAndMemoryBoundedAndTheNextStartRaises) {
  const pid_t pid = first_.pid();
  const std::string socket = bus_.runtimeDir() + "/orvex-cd-mixer.raise";
  const int fdsBefore = OpenFds(pid);
  const long rssBefore = ResidentKb(pid);
  ASSERT_GT(fdsBefore, 0);
  ASSERT_GT(rssBefore, 0);

  // A line with no end: cut off, not held.
  {
    RawClient endless(socket);
    ASSERT_TRUE(endless.connected());
    const std::size_t taken = endless.sendEndlessly(std::size_t{256} << 20, std::chrono::seconds(10));
    EXPECT_LT(taken, std::size_t{4} << 20) << "the program took the whole line";
    EXPECT_LT(ResidentKb(pid) - rssBefore, 16 * 1024) << "kB more";
  }
  // A crowd of idle clients: never more than a few held at once.
  {
    std::vector<std::unique_ptr<RawClient>> idle;
    int most = 0;
    for (int i = 0; i < 40; ++i) {
      idle.push_back(std::make_unique<RawClient>(socket));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      most = std::max(most, OpenFds(pid));
    }
    EXPECT_LE(most, fdsBefore + platform::ui::RaiseListener::kMostConnections + 2) << fdsBefore << " before";
  }
  // Out of fds: accept fails while a few idle clients hold the spare ones,
  // and the socket still listens once they are gone.
  ASSERT_TRUE(testkit::WaitUntil(std::chrono::seconds(5), [&] { return OpenFds(pid) <= fdsBefore; }))
      << "the crowd's connections stay open: " << OpenFds(pid) << " fds, " << fdsBefore << " before";
  const int fdsNow = OpenFds(pid);
  rlimit tight{static_cast<rlim_t>(fdsNow + 3), static_cast<rlim_t>(fdsNow + 3)};
  rlimit before{};
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &tight, &before), 0) << std::strerror(errno);
  {
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 6; ++i) idle.push_back(std::make_unique<RawClient>(socket));
    EXPECT_TRUE(testkit::WaitUntil(std::chrono::seconds(5), [&] { return OpenFds(pid) >= fdsNow + 3; }))
        << "the program never ran out of fds";
  }
  EXPECT_TRUE(testkit::WaitUntil(std::chrono::seconds(5), [&] { return OpenFds(pid) <= fdsBefore; }))
      << OpenFds(pid) << " fds, " << fdsBefore << " before";

  Minimise();
  const testkit::ProcessResult second = RunProcess({program_}, kWait);
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_TRUE(WaitForState(window_, "Normal")) << "the flood left the window unreachable";
  EXPECT_FALSE(first_.exited().has_value()) << first_.log();
  ::prlimit(pid, RLIMIT_NOFILE, &before, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Socket, RaiseSocketFlood, ::testing::Values(false), BusOrSocketName);

}  // namespace
