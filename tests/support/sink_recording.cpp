// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/sink_recording.h"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "support/child_process.h"
#include "support/pulse_server.h"

namespace testkit {

// Records what a sink plays by running parec on its monitor source. A reader thread appends
// parec's output to bytes and signals arrived, while waitForFrames(), samples() and clear() work
// on the same buffer under the mutex. The constructor returns once the server lists the stream, or
// with ok() false. A frame is 4 bytes, two channels of 16 bits, and the buffer may end inside one.
struct Recording::State {
  ChildProcess parec;
  std::thread reader;
  mutable std::mutex mutex;
  std::condition_variable arrived;
  std::string bytes;
  // Set by the reader at end of file or on a read error; no bytes follow, so waiters need not sit
  // out their timeout.
  bool ended = false;
};

Recording::Recording(const PulseServer& server) : Recording(server.address(), server.sinkName()) {}

Recording::Recording(const std::string& serverAddress, const std::string& sinkName)
    : state_(std::make_unique<State>()) {
  // clang-format off
  const std::vector<std::string> argv = {
      "parec", "--server=" + serverAddress, "--raw", "--format=s16le", "--rate=44100",
      "--channels=2", "--latency-msec=20", "--client-name=orvex-recording",
      "-d", sinkName + ".monitor"};
  // clang-format on
  if (!state_->parec.start(argv, {}, error_)) return;
  state_->reader = std::thread([s = state_.get()] {
    char buf[16384];
    for (;;) {
      // Read without the lock, since it can block for as long as parec sends nothing.
      ssize_t got = ::read(s->parec.outFd(), buf, sizeof buf);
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
  ok_ = WaitUntil(std::chrono::seconds(5), [&] {
    // This is the --client-name given to parec above; the two must stay the same.
    ProcessResult r = Pactl(serverAddress, {"list", "source-outputs"});
    return r.exitCode == 0 && r.out.find("orvex-recording") != std::string::npos;
  });
  if (!ok_) error_ = "parec did not connect within 5 s";
}

Recording::~Recording() {
  // Has to come before the join, because the reader may be blocked in read() until the pipe
  // closes.
  state_->parec.stop(std::chrono::seconds(1));
  if (state_->reader.joinable()) state_->reader.join();  // EOF once parec is gone
}

// Counts all frames buffered since the last clear(), not just those arriving during the call. The
// size is checked again, still under the lock, because the wait also ends when the recording does.
bool Recording::waitForFrames(std::size_t frames, std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  return state_->arrived.wait_for(lock, timeout, [&] {
    return state_->bytes.size() >= frames * 4 || state_->ended;
  }) && state_->bytes.size() >= frames * 4;
}

std::vector<std::int16_t> Recording::samples() const {
  std::lock_guard lock(state_->mutex);
  // Whole frames only: 4099 bytes give 1024 frames, so 2048 samples.
  std::vector<std::int16_t> out(state_->bytes.size() / 4 * 2);
  if (!out.empty()) std::memcpy(out.data(), state_->bytes.data(), out.size() * sizeof(std::int16_t));
  return out;
}

void Recording::clear() {
  std::lock_guard lock(state_->mutex);
  // Keeps the bytes of an incomplete frame, 3 of 4099, so that the next samples still start on a
  // frame boundary.
  state_->bytes.erase(0, state_->bytes.size() / 4 * 4);
}

std::vector<std::int16_t> RecordSink(const PulseServer& server, std::chrono::milliseconds duration) {
  Recording recording(server);
  if (!recording.ok()) return {};
  // 500 ms are 22050 frames. If fewer arrive in time, the shorter recording is returned.
  const size_t frames = static_cast<size_t>(duration.count()) * PulseServer::kSampleRate / 1000;
  recording.waitForFrames(frames, duration + std::chrono::seconds(5));
  std::vector<std::int16_t> samples = recording.samples();
  if (samples.size() > frames * 2) samples.resize(frames * 2);
  return samples;
}

}  // namespace testkit
