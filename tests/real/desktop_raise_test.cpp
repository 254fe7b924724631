// Bringing the running window back: MPRIS Raise and a second start, on a
// private Xvfb with openbox, with and without a session bus.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "support/child_process.h"
#include "support/scoped_env.h"
#include "support/session_bus.h"

namespace {

using testkit::ChildProcess;
using testkit::RunProcess;
using Clock = std::chrono::steady_clock;

constexpr auto kWait = std::chrono::seconds(20);

/// Xvfb with openbox on it, and DISPLAY pointing there while it lives.
class XSession {
 public:
  XSession() {
    char pattern[] = "/tmp/orvex-x-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    const std::string displayFile = dir_ + "/display";
    // Xvfb picks a free display and writes its number once it listens.
    std::string error;
    const std::vector<std::string> xvfb = {
        "sh", "-c", "exec Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>\"$0\"", displayFile};
    if (!x_.start(testkit::EndingWithThisThread(xvfb), {.env = {}, .logPath = dir_ + "/x.log"}, error)) return;
    const auto deadline = Clock::now() + kWait;
    std::string number;
    while (number.empty() && Clock::now() < deadline) {
      QFile f(QString::fromStdString(displayFile));
      if (f.open(QIODevice::ReadOnly)) number = f.readLine().trimmed().toStdString();
      if (number.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (number.empty()) return;
    display_.emplace("DISPLAY", ":" + number);
    if (!wm_.start(testkit::EndingWithThisThread({"openbox", "--sm-disable"}),
                   {.env = {}, .logPath = dir_ + "/wm.log"}, error))
      return;
    // openbox is up once it has claimed the screen's window manager selection.
    while (Clock::now() < deadline) {
      const testkit::ProcessResult r = RunProcess({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"});
      if (r.exitCode == 0 && r.out.find("window id") != std::string::npos) {
        ok_ = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~XSession() {
    wm_.stop();
    display_.reset();
    x_.stop();
    if (!dir_.empty()) RunProcess({"rm", "-rf", dir_});
  }
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
  std::string dir_;
  ChildProcess x_;
  ChildProcess wm_;
  std::optional<testkit::ScopedEnv> display_;
};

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
  const auto deadline = Clock::now() + kWait;
  while (Clock::now() < deadline) {
    if (WindowState(window) == state) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

class DesktopRaise : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    program_ = QCoreApplication::applicationDirPath().toStdString() + "/../orvex-cd-mixer";
    ASSERT_TRUE(QFile::exists(QString::fromStdString(program_))) << program_;
    ASSERT_TRUE(bus_.ok()) << bus_.error();
    ASSERT_TRUE(x_.ok()) << "no Xvfb with openbox";
    // The lock, the raise socket and (when used) the bus in the test's own folders.
    env_.set("XDG_RUNTIME_DIR", bus_.runtimeDir());
    if (!GetParam()) env_.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    env_.set("QT_QPA_PLATFORM", "xcb");
    env_.set("ORVEX_CDAUDIO", "sim:disc=demo");
    env_.set("ORVEX_MIXER", "sim");

    std::string error;
    ASSERT_TRUE(
        first_.start(testkit::EndingWithThisThread({program_}), {.env = {}, .logPath = "/dev/null"}, error))
        << error;
    const testkit::ProcessResult found =
        RunProcess({"xdotool", "search", "--sync", "--name", "^Orvex CD Player \\+ Mixer$"}, kWait);
    ASSERT_EQ(found.exitCode, 0) << "the window did not appear";
    window_ = found.out.substr(0, found.out.find('\n'));
    ASSERT_TRUE(WaitForState(window_, "Normal"));
  }
  void TearDown() override { first_.stop(); }

  void Minimise() {
    ASSERT_EQ(RunProcess({"xdotool", "windowminimize", window_}).exitCode, 0);
    ASSERT_TRUE(WaitForState(window_, "Iconic")) << "the window did not minimise";
  }

  std::string program_;
  std::string window_;
  testkit::SessionBus bus_;  // before the X session, so openbox never sees the bus
  XSession x_;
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

INSTANTIATE_TEST_SUITE_P(BusOrSocket, DesktopRaise, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "OnTheSessionBus" : "WithoutABus");
                         });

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

}  // namespace
