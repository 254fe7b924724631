// SPDX-License-Identifier: GPL-3.0-or-later
// The disc backend on the sound server natively (ORVEX_PCM unset): a private
// PulseAudio and a private PipeWire, recorded from the null sink's monitor.
// The CD line, pause and track changes are heard at once over a long queue;
// the position is what is heard; a missing, killed or frozen server never
// stops the drive or holds its caller.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "heard_timing.h"
#include "platform/cd_drive/cdio_drive.h"
#include "platform/playback/retire.h"
#include "platform/playback/software_cd_line.h"
#include "platform/sound_output/sound_output_choice.h"
#include "platform/ui/notice.h"
#include "support/child_process.h"
#include "support/disc_image.h"
#include "support/held_up.h"
#include "support/pipewire_server.h"
#include "support/pulse_server.h"
#include "support/scoped_env.h"
#include "support/signal_measure.h"
#include "support/sink_keepalive.h"
#include "support/sink_recording.h"
#include "support/sound_servers.h"

namespace {

using platform::cd_drive::CdioDrive;
using platform::mci::CdMode;
using platform::playback::SoftwareCdLine;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRate = cdtest::kRecordRate;
constexpr std::int32_t kTrackFrames = static_cast<std::int32_t>(testkit::DiscImages::kTrackSeconds * 75);

using cdtest::FramesOf;

template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  while (Clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return pred();
}

// Counts the notices the drive posts instead of showing boxes.
class NoticeCounter {
 public:
  NoticeCounter() {
    previous_ = platform::ui::SetNoticeHandler([this](const std::string&, const std::string& text) {
      ++count_;
      std::lock_guard lock(mutex_);
      last_ = text;
    });
  }
  ~NoticeCounter() { platform::ui::SetNoticeHandler(previous_); }
  int count() const { return count_.load(); }
  std::string last() const {
    std::lock_guard lock(mutex_);
    return last_;
  }

 private:
  platform::ui::NoticeHandler previous_;
  std::atomic<int> count_{0};
  mutable std::mutex mutex_;
  std::string last_;
};

void ResetLine() {
  SoftwareCdLine::Instance().setVolume(65535, 65535);
  SoftwareCdLine::Instance().setMuted(false);
}

template <typename Server>
class CdNativePlayback : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<testkit::AwakeServer<Server>>("orvex_cd_native");
    images_ = std::make_unique<testkit::DiscImages>();
  }
  static void TearDownTestSuite() {
    images_.reset();
    server_.reset();
  }
  void SetUp() override {
    ASSERT_TRUE(server_->ready());
    ASSERT_TRUE(images_->ok()) << images_->error();
    ResetLine();
  }
  void TearDown() override { ResetLine(); }

  std::unique_ptr<CdioDrive> open(const std::string& pcm = "") {
    std::string error;
    auto drive = CdioDrive::Open(images_->tones().cue, pcm, error);
    EXPECT_TRUE(drive) << error;
    return drive;
  }
  std::unique_ptr<testkit::Recording> record() {
    auto rec = std::make_unique<testkit::Recording>(server().address(), server().sinkName());
    EXPECT_TRUE(rec->ok()) << rec->error();
    return rec;
  }
  static Server& server() { return server_->server(); }

  static inline std::unique_ptr<testkit::AwakeServer<Server>> server_;
  static inline std::unique_ptr<testkit::DiscImages> images_;
};

TYPED_TEST_SUITE(CdNativePlayback, testkit::SoundServers, testkit::SoundServerNames);

TYPED_TEST(CdNativePlayback, FirstSoundSoonAndThePositionIsWhatIsHeard) {
  NoticeCounter notices;
  auto drive = this->open();
  auto rec = this->record();
  ASSERT_TRUE(drive && rec->ok());
  struct Look {
    Clock::time_point at;
    std::int32_t position;
    std::size_t recorded;
  };
  std::vector<Look> looks;
  const std::size_t before = FramesOf(*rec);
  // 2 s before the end of track 1 (440 Hz), on into track 2 (660 Hz).
  ASSERT_EQ(drive->play(kTrackFrames - 150), 0u);
  const auto end = Clock::now() + 3500ms;
  while (Clock::now() < end) {
    looks.push_back({Clock::now(), drive->status().positionFrame, FramesOf(*rec)});
    std::this_thread::sleep_for(2ms);
  }
  const auto heard = rec->samples();
  const double first = cdtest::MsUntil(heard, before, [](double rms) { return rms > 1000; });
  ASSERT_GE(first, 0) << "no sound";
  EXPECT_LE(first, 150);
  this->RecordProperty("first_sound_ms", std::to_string(first));
  const double toBoundary = cdtest::MsUntilTone(heard, before, [](double hz) { return hz > 550; });
  ASSERT_GT(toBoundary, first) << "track 2 never heard";
  // The frame where track 2 was heard, and when the recording had it.
  const std::size_t boundary = before + static_cast<std::size_t>(toBoundary * kRate / 1000) + 256;
  const auto heardAt =
      std::find_if(looks.begin(), looks.end(), [&](const Look& l) { return l.recorded >= boundary; });
  const auto reportedAt =
      std::find_if(looks.begin(), looks.end(), [&](const Look& l) { return l.position >= kTrackFrames; });
  ASSERT_NE(heardAt, looks.end());
  ASSERT_NE(reportedAt, looks.end());
  const double apart = std::chrono::duration<double, std::milli>(reportedAt->at - heardAt->at).count();
  EXPECT_LT(std::abs(apart), 50) << "reported " << apart << " ms after it was recorded";
  this->RecordProperty("position_minus_heard_ms", std::to_string(apart));
  EXPECT_TRUE(drive->heardOnAnOutput());
  EXPECT_EQ(notices.count(), 0);
  drive->stop();
}

TYPED_TEST(CdNativePlayback, LineLevelMutePauseAndTrackChangeAreHeardAtOnce) {
  auto drive = this->open();
  auto rec = this->record();
  ASSERT_TRUE(drive && rec->ok());
  ASSERT_EQ(drive->play(0), 0u);
  std::this_thread::sleep_for(1500ms);  // more than a second queued at the server
  auto s = rec->samples();
  ASSERT_GT(s.size(), static_cast<std::size_t>(kRate));
  const double full = testkit::Rms(std::vector<std::int16_t>(s.end() - kRate / 2, s.end()));
  ASSERT_GT(full, 5000);
  SoftwareCdLine& line = SoftwareCdLine::Instance();
  ASSERT_NO_FATAL_FAILURE(
      cdtest::ExpectLevelSteps(*rec, full,
                               {
                                   {"fader half", [&] { line.setVolume(32768, 32768); }, 0.45, 0.55},
                                   {"fader full", [&] { line.setVolume(65535, 65535); }, 0.95, 1.05},
                                   {"mute", [&] { line.setMuted(true); }, 0, 0.01},
                                   {"unmute", [&] { line.setMuted(false); }, 0.95, 1.05},
                                   {"pause", [&] { drive->pause(); }, 0, 0.01},
                                   {"resume", [&] { drive->play(std::nullopt); }, 0.95, 1.05},
                               }));
  // A track change drops what is queued: the new track is heard at once.
  const std::size_t at = FramesOf(*rec);
  ASSERT_EQ(drive->play(2 * kTrackFrames), 0u);
  ASSERT_TRUE(
      rec->waitForFrames(at + static_cast<std::size_t>(kRate * (cdtest::kHeardAtOnceMs + 100) / 1000), 3s));
  const double ms = cdtest::MsUntilTone(rec->samples(), at, [](double hz) { return std::abs(hz - 880) < 60; });
  EXPECT_GE(ms, 0) << "track 3 never heard";
  EXPECT_LT(ms, cdtest::kHeardAtOnceMs);
  drive->stop();
}

TYPED_TEST(CdNativePlayback, StreamShowsAsThisProgramsMusic) {
  auto drive = this->open();
  ASSERT_TRUE(drive);
  ASSERT_EQ(drive->play(0), 0u);
  ASSERT_TRUE(WaitFor([&] { return drive->heardOnAnOutput(); }, 3s));
  const testkit::ProcessResult list = this->server().pactl({"list", "sink-inputs"});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  for (const char* expected : {"application.name = \"Orvex CD Player + Mixer\"",
                               "application.icon_name = \"orvex-cd-mixer\"", "media.role = \"music\""}) {
    EXPECT_NE(list.out.find(expected), std::string::npos) << expected << " in\n" << list.out;
  }
  drive->stop();
}

TYPED_TEST(CdNativePlayback, FrozenServerNeverHoldsACommand) {
  NoticeCounter notices;  // a new ALSA output on the frozen server gives up, and says so
  for (const std::string pcm : {"", "pulse"}) {
    SCOPED_TRACE(pcm.empty() ? "native" : "ALSA pulse");
    auto drive = this->open(pcm);
    ASSERT_TRUE(drive);
    ASSERT_EQ(drive->play(0), 0u);
    ASSERT_TRUE(WaitFor([&] { return drive->heardOnAnOutput(); }, 3s));
    std::this_thread::sleep_for(300ms);
    const testkit::FrozenProcess frozen(this->server().serverPid());
    ASSERT_TRUE(frozen.ok());
    using Op = std::function<std::uint32_t()>;
    const struct {
      const char* name;
      Op op;
      CdMode mode;
    } steps[] = {
        {"pause", [&] { return drive->pause(); }, CdMode::Paused},
        {"resume", [&] { return drive->play(std::nullopt); }, CdMode::Playing},
        {"play from", [&] { return drive->play(2 * kTrackFrames); }, CdMode::Playing},
        {"seek", [&] { return drive->seek(kTrackFrames); }, CdMode::Stopped},
        {"play", [&] { return drive->play(std::nullopt); }, CdMode::Playing},
        {"stop", [&] { return drive->stop(); }, CdMode::Stopped},
        {"play again", [&] { return drive->play(0); }, CdMode::Playing},
    };
    // The commands' own thread held up at random instants, as on a loaded
    // machine: a drive object or engine must still never end on it.
    auto heldUp = std::make_unique<testkit::HeldUp>();
    ASSERT_TRUE(heldUp->ok());
    double longest = 0;
    for (const auto& step : steps) {
      const auto t0 = Clock::now();
      EXPECT_EQ(step.op(), 0u) << step.name;
      EXPECT_EQ(drive->status().mode, step.mode) << step.name;
      longest = std::max(longest, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    EXPECT_LT(longest, 50) << "ms, the longest command";
    const auto t0 = Clock::now();
    drive.reset();  // "close all" while frozen
    EXPECT_LT(Clock::now() - t0, 50ms);
    heldUp.reset();
  }
}

// pipewire-pulse (or PulseAudio) stopped under a playing drive, then Stop
// and Play as a user would press them: ALSA's default device would lead to
// the same server, and an open there waits without a bound, so none is
// tried; the disc plays on unheard, told once, and nothing is left for the
// program's exit to wait on.
TYPED_TEST(CdNativePlayback, FrozenServerStopThenPlayPlaysOnUnheard) {
  NoticeCounter notices;
  auto drive = this->open();
  ASSERT_TRUE(drive);
  ASSERT_EQ(drive->play(0), 0u);
  ASSERT_TRUE(WaitFor([&] { return drive->heardOnAnOutput(); }, 3s));
  const testkit::FrozenProcess frozen(this->server().serverPid());
  ASSERT_TRUE(frozen.ok());
  ASSERT_EQ(drive->stop(), 0u);
  for (int press = 0; press < 3; ++press) {
    SCOPED_TRACE(press);
    const std::int32_t from = press * kTrackFrames;
    ASSERT_EQ(drive->play(from), 0u);
    EXPECT_EQ(drive->status().mode, CdMode::Playing);
    // Unheard: the first open gives up on the silent server within its
    // bound, a later one plays on at once.
    EXPECT_TRUE(WaitFor([&] { return drive->status().positionFrame >= from + 75; }, 4s))
        << "the position stands at " << drive->status().positionFrame;
    EXPECT_FALSE(drive->heardOnAnOutput());
  }
  EXPECT_EQ(notices.count(), 1);
  EXPECT_NE(notices.last().find("did not answer"), std::string::npos) << notices.last();
  drive.reset();  // "close all", as EXIT sends
  EXPECT_TRUE(platform::playback::WaitForRetirements(1s)) << "a player still ends after the drive";
}

// Seeks and track changes as fast as a desktop's media keys can send them:
// each is a new stream on the one connection, never a new client, and a
// healthy server never makes the user hear of an outage.
TEST(CdNativePlaybackFlood, ThousandRestartsAreOneClientAndNoNotice) {
  testkit::PulseServer server("orvex_flood");
  ASSERT_TRUE(server.ok()) << server.error();
  testkit::ScopedEnv address("PULSE_SERVER", server.address());
  testkit::DiscImages images;
  ASSERT_TRUE(images.ok()) << images.error();
  NoticeCounter notices;
  std::string error;
  auto drive = CdioDrive::Open(images.tones().cue, "", error);
  ASSERT_TRUE(drive) << error;
  // The indexes of this program's clients at the server; a new connection gets a new one.
  const auto clients = [&] {
    const testkit::ProcessResult list = server.pactl({"list", "clients"});
    std::vector<std::string> ours;
    for (std::size_t at = 0; (at = list.out.find("Client #", at)) != std::string::npos;) {
      const std::size_t end = std::min(list.out.find("Client #", at + 1), list.out.size());
      const std::string block = list.out.substr(at, end - at);
      if (block.find("application.name = \"Orvex CD Player + Mixer\"") != std::string::npos)
        ours.push_back(block.substr(0, block.find('\n')));
      at = end;
    }
    return ours;
  };
  ASSERT_EQ(drive->play(0), 0u);
  ASSERT_TRUE(WaitFor([&] { return drive->heardOnAnOutput(); }, 3s));
  const std::vector<std::string> before = clients();
  ASSERT_EQ(before.size(), 1u);
  std::atomic<int> mostClients{0};
  testing::internal::CaptureStderr();
  std::jthread watch([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      mostClients.store(std::max(mostClients.load(), static_cast<int>(clients().size())));
      std::this_thread::sleep_for(50ms);
    }
  });
  // A thousand, one every two or three milliseconds.
  for (int restart = 0; restart < 1000; ++restart) {
    ASSERT_EQ(drive->play((restart * 37) % (3 * kTrackFrames)), 0u);
    std::this_thread::sleep_for(2ms);
  }
  watch.request_stop();
  watch.join();
  // Played on after the flood, and heard.
  EXPECT_TRUE(WaitFor([&] { return drive->heardOnAnOutput(); }, 3s));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(notices.count(), 0) << notices.last();
  EXPECT_EQ(err.find("orvex:"), std::string::npos) << err;
  EXPECT_EQ(mostClients.load(), 1) << "clients of this program at once";
  EXPECT_EQ(clients(), before) << "connected anew";
  drive->stop();
}

// A server that is not there yet, then there, then killed and back: the
// drive plays on throughout, the user is told once per outage.
TEST(CdNativePlaybackOutage, PlaysOnWithoutAServerAndIsHeardOnceOneAnswers) {
  testkit::DiscImages images;
  ASSERT_TRUE(images.ok()) << images.error();
  char pattern[] = "/tmp/orvex-late-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string socket = dir + "/native";
  testkit::ScopedEnv noPcm("ORVEX_PCM", std::nullopt);
  NoticeCounter notices;
  std::string error;
  std::unique_ptr<CdioDrive> drive;
  {
    testkit::ScopedEnv late("PULSE_SERVER", "unix:" + socket);
    drive = CdioDrive::Open(images.tones().cue, "", error);
    ASSERT_TRUE(drive) << error;
    testing::internal::CaptureStderr();
    ASSERT_EQ(drive->play(0), 0u);
    EXPECT_EQ(drive->status().mode, CdMode::Playing);
    std::this_thread::sleep_for(2500ms);  // several tries
    // No server and no sound card: one line for the outage, alsa-lib's
    // own reason in it, none of its own lines.
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("ALSA device default: "), std::string::npos) << err;
    EXPECT_NE(err.find("tried again every half second"), std::string::npos) << err;
    EXPECT_EQ(notices.count(), 1);
    EXPECT_NE(notices.last().find("sound server"), std::string::npos) << notices.last();
    EXPECT_FALSE(drive->heardOnAnOutput());
    EXPECT_EQ(drive->status().mode, CdMode::Playing);
    EXPECT_GT(drive->status().positionFrame, 75 * 2) << "the disc plays on unheard";
  }
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "started late" : "started again after a kill");
    auto server = std::make_unique<testkit::PulseServer>("orvex_late");
    ASSERT_TRUE(server->ok()) << server->error();
    // The server comes up at the address the drive was given.
    std::filesystem::remove(socket);
    std::filesystem::create_symlink(server->address().substr(5), socket);
    testkit::ScopedEnv late("PULSE_SERVER", "unix:" + socket);
    const auto started = Clock::now();
    testkit::Recording rec(server->address(), server->sinkName());
    ASSERT_TRUE(rec.ok()) << rec.error();
    ASSERT_TRUE(WaitFor(
        [&] {
          const auto s = rec.samples();
          return s.size() > 2 * 2205 &&
                 testkit::Rms(std::vector<std::int16_t>(s.end() - 2 * 2205, s.end())) > 1000;
        },
        3s))
        << "no sound within 3 s of the server";
    RecordProperty(
        round == 0 ? "late_server_sound_ms" : "restarted_server_sound_ms",
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count()));
    EXPECT_EQ(drive->status().mode, CdMode::Playing);
    if (round == 1) {
      EXPECT_EQ(notices.count(), 2);
      drive->stop();  // before this server goes too
    }
    if (round == 0) {
      // Killed mid-play once the outage before is over (sound heard for a
      // few seconds, as the player reads it at its next wake-up): no crash,
      // the drive plays on, told once more.
      std::this_thread::sleep_for(platform::sound_output::SoundOutputChoice::kOutageEndsAfter + 2s);
      server.reset();
      ASSERT_TRUE(WaitFor([&] { return notices.count() == 2; }, 3s));
      EXPECT_EQ(drive->status().mode, CdMode::Playing);
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(CdNativePlaybackOutage, UnopenableAlsaDevicePlaysOnAndTellsOnce) {
  testkit::DiscImages images;
  ASSERT_TRUE(images.ok()) << images.error();
  NoticeCounter notices;
  std::string error;
  auto drive = CdioDrive::Open(images.tones().cue, "orvex_no_such_pcm", error);
  ASSERT_TRUE(drive) << error;
  testing::internal::CaptureStderr();
  const auto t0 = Clock::now();
  EXPECT_EQ(drive->play(0), 0u);
  EXPECT_LT(Clock::now() - t0, 50ms);
  EXPECT_EQ(drive->status().mode, CdMode::Playing);
  std::this_thread::sleep_for(2200ms);
  // Tried four times and more: one line, alsa-lib's reason carried in it.
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("ALSA device orvex_no_such_pcm: No such file or directory (Unknown PCM orvex_no_such_pcm)"),
            std::string::npos)
      << err;
  EXPECT_EQ(notices.count(), 1);
  EXPECT_NE(notices.last().find("ALSA device orvex_no_such_pcm"), std::string::npos) << notices.last();
  const std::int32_t p = drive->status().positionFrame;
  EXPECT_NEAR(p, 2.2 * 75, 40) << "the position runs with the clock";
  EXPECT_EQ(drive->pause(), 0u);
  EXPECT_EQ(drive->status().mode, CdMode::Paused);
  const std::int32_t held = drive->status().positionFrame;
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(drive->status().positionFrame, held);
  EXPECT_EQ(drive->stop(), 0u);
}

// The BIN swapped for a FIFO under a playing drive: the next start blocks
// its reader on the FIFO, and neither Stop nor the drive's end waits for it.
TEST(CdNativePlaybackOutage, FifoInPlaceOfTheImageNeverHoldsStop) {
  testkit::DiscImages images;
  ASSERT_TRUE(images.ok()) << images.error();
  testkit::TestDisc disc;
  ASSERT_TRUE(images.write("swapped", {440, 660}, 4, disc));
  std::string error;
  auto drive = CdioDrive::Open(disc.cue, "orvex_no_such_pcm", error);
  ASSERT_TRUE(drive) << error;
  ASSERT_EQ(drive->play(0), 0u);
  std::this_thread::sleep_for(200ms);
  const std::string bin = disc.cue.substr(0, disc.cue.size() - 4) + ".bin";
  const std::string fifo = bin + ".fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::rename(fifo, bin);
  const auto t0 = Clock::now();
  EXPECT_EQ(drive->play(4 * 75), 0u);  // a new reader opens the FIFO
  std::this_thread::sleep_for(100ms);
  const auto t1 = Clock::now();
  EXPECT_EQ(drive->stop(), 0u);
  EXPECT_LT(Clock::now() - t1, 50ms);
  drive.reset();
  EXPECT_LT(Clock::now() - t1, 100ms);
  EXPECT_LT(t1 - t0, 200ms);
  // Let the stuck reader go: a writer that comes and goes gives it an end of file.
  const int fd = ::open(bin.c_str(), O_WRONLY | O_NONBLOCK);
  if (fd >= 0) ::close(fd);
}

}  // namespace
