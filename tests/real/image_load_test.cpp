// SPDX-License-Identifier: GPL-3.0-or-later
// A disc image whose file does not answer: "open cdaudio" and "set cd door
// closed" return all the same, the drive says "not ready", and the disc
// shows at the first status once the file answers. The file hangs in its
// open(), held there by the virtual CD-ROM library, as on a stuck network or
// FUSE mount; main() runs this program again with the library preloaded.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "app/main_window.h"
#include "platform/mci/mci.h"
#include "support/cd_window.h"
#include "support/disc_image.h"
#include "support/loop_gaps.h"
#include "support/scoped_env.h"
#include "support/virtual_cdrom_main.h"
#include "virtual_cdrom_control.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Far above the open's own wait for the load, far below the hold's limit.
constexpr auto kReturnBound = 6s;
constexpr auto kShowBound = 10s;

std::string Ask(const std::string& command) {
  char reply[128] = {};
  if (mciSendStringA(command.c_str(), reply, sizeof reply, nullptr) != 0) return "(refused)";
  return reply;
}

bool AskUntil(const std::string& command, const std::string& want, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (Ask(command) == want) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// How long `command` took to return, and its code.
std::pair<std::chrono::milliseconds, MCIERROR> Timed(const std::string& command) {
  const auto start = Clock::now();
  const MCIERROR code = mciSendStringA(command.c_str(), nullptr, 0, nullptr);
  return {std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start), code};
}

// The tones image, whose files the test can hold.
class HeldImage {
 public:
  HeldImage() {
    if (images_.ok()) bin_ = std::filesystem::path(cue()).replace_extension(".bin").string();
  }
  ~HeldImage() { control_.release(bin_); }
  HeldImage(const HeldImage&) = delete;
  HeldImage& operator=(const HeldImage&) = delete;

  void Check() {
    ASSERT_TRUE(images_.ok()) << images_.error();
    ASSERT_TRUE(control_.waitReady(5s)) << "no virtual drive on " << testkit::VirtualCdromSocket();
    ASSERT_TRUE(std::filesystem::is_regular_file(bin_)) << bin_;
  }
  const std::string& cue() const { return images_.tones().cue; }
  const std::string& bin() const { return bin_; }

  bool hold(const std::string& path) { return control_.hold(path); }
  bool release(const std::string& path) { return control_.release(path); }
  // Waits until an open of `path` hangs on its hold.
  bool OpenHangs(const std::string& path) const {
    const auto deadline = Clock::now() + kShowBound;
    while (Clock::now() < deadline) {
      if (control_.heldOpens(path) > 0) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

 private:
  testkit::DiscImages images_;
  testkit::VirtualCdromControl control_{testkit::VirtualCdromSocket()};
  std::string bin_;
};

class ImageLoadTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(image_.Check()); }
  void TearDown() override {
    image_.release(image_.cue());
    image_.release(image_.bin());
    mciSendStringA("close all", nullptr, 0, nullptr);
  }

  void ExpectNotReady() {
    EXPECT_EQ(Ask("status cd mode"), "not ready");
    EXPECT_EQ(Ask("status cd media present"), "false");
    EXPECT_NE(mciSendStringA("play cd", nullptr, 0, nullptr), 0u);
    EXPECT_NE(mciSendStringA("seek cd to 1", nullptr, 0, nullptr), 0u);
  }
  void ExpectTheDisc() {
    EXPECT_TRUE(AskUntil("status cd mode", "stopped", kShowBound)) << Ask("status cd mode");
    EXPECT_EQ(Ask("status cd media present"), "true");
    EXPECT_EQ(Ask("status cd number of tracks"), "3");
  }

  HeldImage image_;
  testkit::ScopedEnv pcm_{"ORVEX_PCM", "null"};
  testkit::ScopedEnv cd_{"ORVEX_CDAUDIO", image_.cue()};
};

TEST_F(ImageLoadTest, OpenReturnsWhileAFileHangsAndTheDiscShowsOnceItAnswers) {
  for (const std::string& held : {image_.cue(), image_.bin()}) {
    SCOPED_TRACE(held);
    ASSERT_TRUE(image_.hold(held));
    const auto [took, code] = Timed("open cdaudio alias cd wait shareable");
    EXPECT_EQ(code, 0u);
    EXPECT_LT(took, kReturnBound);
    ASSERT_TRUE(image_.OpenHangs(held)) << "the load never reached the held file";
    ExpectNotReady();
    ASSERT_TRUE(image_.release(held));
    ExpectTheDisc();
    EXPECT_EQ(mciSendStringA("play cd", nullptr, 0, nullptr), 0u);
    EXPECT_EQ(Ask("status cd mode"), "playing");
    ASSERT_EQ(mciSendStringA("close all", nullptr, 0, nullptr), 0u);
  }
}

TEST_F(ImageLoadTest, CloseReturnsWhileTheFileHangsAndTheDiscShowsOnceItAnswers) {
  ASSERT_EQ(mciSendStringA("open cdaudio alias cd wait shareable", nullptr, 0, nullptr), 0u);
  ExpectTheDisc();
  ASSERT_EQ(mciSendStringA("set cd door open", nullptr, 0, nullptr), 0u);
  EXPECT_EQ(Ask("status cd mode"), "open");
  ASSERT_TRUE(image_.hold(image_.bin()));
  const auto [took, code] = Timed("set cd door closed");
  EXPECT_EQ(code, 0u);
  EXPECT_LT(took, kReturnBound);
  ASSERT_TRUE(image_.OpenHangs(image_.bin()));
  ExpectNotReady();
  ASSERT_TRUE(image_.release(image_.bin()));
  ExpectTheDisc();
}

TEST_F(ImageLoadTest, TheDoorOpenedAgainDropsTheHungLoad) {
  ASSERT_EQ(mciSendStringA("open cdaudio alias cd wait shareable", nullptr, 0, nullptr), 0u);
  ExpectTheDisc();
  ASSERT_EQ(mciSendStringA("set cd door open", nullptr, 0, nullptr), 0u);
  ASSERT_TRUE(image_.hold(image_.bin()));
  ASSERT_EQ(mciSendStringA("set cd door closed", nullptr, 0, nullptr), 0u);
  ASSERT_TRUE(image_.OpenHangs(image_.bin()));
  // Opened while the load hangs: the late load is for a disc no longer in.
  ASSERT_EQ(mciSendStringA("set cd door open", nullptr, 0, nullptr), 0u);
  ASSERT_TRUE(image_.release(image_.bin()));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(Ask("status cd mode"), "open");
  EXPECT_EQ(Ask("status cd media present"), "false");
  // Closed again the image loads afresh.
  ASSERT_EQ(mciSendStringA("set cd door closed", nullptr, 0, nullptr), 0u);
  ExpectTheDisc();
}

TEST_F(ImageLoadTest, ALateLoadThatFailsIsToldOnceAndLeavesNoDisc) {
  ASSERT_TRUE(image_.hold(image_.bin()));
  ASSERT_EQ(mciSendStringA("open cdaudio alias cd wait shareable", nullptr, 0, nullptr), 0u);
  ASSERT_TRUE(image_.OpenHangs(image_.bin()));
  // Gone while its open hangs: the open then fails.
  ASSERT_TRUE(std::filesystem::remove(image_.bin()));
  testing::internal::CaptureStderr();
  ASSERT_TRUE(image_.release(image_.bin()));
  // Long enough for the loader to finish; every status meanwhile looks.
  const auto until = Clock::now() + 1s;
  while (Clock::now() < until) {
    EXPECT_EQ(Ask("status cd mode"), "not ready");
    std::this_thread::sleep_for(100ms);
  }
  const std::string told = testing::internal::GetCapturedStderr();
  ExpectNotReady();
  EXPECT_EQ(told, "orvex: " + image_.cue() + ": line 1: " + image_.bin() + ": No such file or directory\n");
}

TEST_F(ImageLoadTest, CloseAllReturnsWhileTheFileHangs) {
  ASSERT_TRUE(image_.hold(image_.bin()));
  ASSERT_EQ(mciSendStringA("open cdaudio alias cd wait shareable", nullptr, 0, nullptr), 0u);
  ASSERT_TRUE(image_.OpenHangs(image_.bin()));
  // The drive and its loader go while the load still hangs.
  const auto [took, code] = Timed("close all");
  EXPECT_EQ(code, 0u);
  EXPECT_LT(took, 1s);
  // Opened again meanwhile, the drive loads the image on a loader of its own.
  ASSERT_EQ(mciSendStringA("open cdaudio alias cd wait shareable", nullptr, 0, nullptr), 0u);
  ASSERT_TRUE(image_.release(image_.bin()));
  ExpectTheDisc();
}

// The window over a drive whose image hangs at start-up.
class ImageLoadWindowTest : public testkit::CdWindowTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(image_.Check());
    CdWindowTest::SetUp();
    SetEnv("ORVEX_PCM", "null");
  }
  void TearDown() override {
    image_.release(image_.bin());
    CdWindowTest::TearDown();
  }

  // Runs the event loop, refreshTimer's refresh every 10 ms, until `done` holds or
  // `span` is over: the longest gap between two turns of the loop.
  qint64 LongestGap(app::MainWindow& f, std::chrono::milliseconds span, const std::function<bool()>& done) {
    testkit::LoopGaps gaps([&] { f.onRefreshTick(); });
    const auto end = Clock::now() + span;
    while (Clock::now() < end && !done()) QApplication::processEvents(QEventLoop::AllEvents, 10);
    return gaps.longest();
  }

  HeldImage image_;
};

TEST_F(ImageLoadWindowTest, TheWindowRunsOnWhileTheImageHangsAndShowsTheDiscOnceItAnswers) {
  ASSERT_TRUE(image_.hold(image_.bin()));
  QElapsedTimer started;
  started.start();
  app::MainWindow& f = Start(image_.cue());
  EXPECT_LT(started.elapsed(), 1000) << "the window waited for the image";
  ASSERT_TRUE(image_.OpenHangs(image_.bin()));
  EXPECT_NE(f.cdPanel.positionDisplay->text().toStdString(), "Cd in use") << "the open was refused";

  EXPECT_LT(LongestGap(f, 1s, [] { return false; }), 200) << "the window stalled";
  EXPECT_EQ(f.cdPanel.discReady, cd::CdPanel::kFalse);

  ASSERT_TRUE(image_.release(image_.bin()));
  LongestGap(f, kShowBound, [&] { return f.cdPanel.discReady == cd::CdPanel::kTrue; });
  EXPECT_EQ(f.cdPanel.discReady, cd::CdPanel::kTrue);
  EXPECT_EQ(f.cdPanel.trackCount, 3);
}

}  // namespace

int main(int argc, char** argv) {
  // One empty drive gives the library its control channel; the images are files.
  return testkit::RunTestsWithVirtualCdrom(argc, argv, "/dev/orvex-image-load-unused=");
}
