// SPDX-License-Identifier: GPL-3.0-or-later
// Bringing the running window back: MPRIS Raise and a second start, on a
// private Xvfb with openbox, with and without a session bus.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <chrono>
#include <optional>
#include <string>

#include "support/child_process.h"
#include "support/scoped_env.h"
#include "support/session_bus.h"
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
