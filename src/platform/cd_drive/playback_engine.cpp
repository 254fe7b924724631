#include "platform/cd_drive/playback_engine.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cerrno>

#include "platform/mixer_devices/software_cd_line.h"

namespace platform::cd_drive {
namespace {

constexpr auto kPoll = std::chrono::milliseconds(20);
constexpr int kReadBatch = 8;  // sectors per read call

bool SetUpPcm(snd_pcm_t* pcm, bool& canPause, snd_pcm_uframes_t& periodFrames, std::string& error) {
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  unsigned rate = mci::kSampleRate;
  unsigned buffer = PlaybackEngine::kBufferMicroseconds;
  unsigned period = PlaybackEngine::kPeriodMicroseconds;
  int dir = 0;
  int err = snd_pcm_hw_params_any(pcm, hw);
  if (err >= 0) err = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
  if (err >= 0) err = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE);
  if (err >= 0) err = snd_pcm_hw_params_set_channels(pcm, hw, 2);
  if (err >= 0) err = snd_pcm_hw_params_set_rate_resample(pcm, hw, 1);
  if (err >= 0) err = snd_pcm_hw_params_set_rate(pcm, hw, rate, 0);
  // The buffer first, so it stays bounded: a device that wants more than two
  // periods (pulse wants three) gets shorter periods, not a longer delay
  // before a fader or a pause is heard.
  if (err >= 0) err = snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &buffer, &dir);
  if (err >= 0) err = snd_pcm_hw_params_set_period_time_near(pcm, hw, &period, &dir);
  if (err >= 0) err = snd_pcm_hw_params(pcm, hw);
  if (err < 0) {
    error = std::string("PCM set-up: ") + snd_strerror(err);
    return false;
  }
  canPause = snd_pcm_hw_params_can_pause(hw) != 0;
  snd_pcm_uframes_t bufferSize = 0;
  snd_pcm_uframes_t periodSize = 0;
  snd_pcm_get_params(pcm, &bufferSize, &periodSize);
  periodFrames = std::max<snd_pcm_uframes_t>(periodSize, 1);

  snd_pcm_sw_params_t* sw = nullptr;
  snd_pcm_sw_params_alloca(&sw);
  err = snd_pcm_sw_params_current(pcm, sw);
  // Start once half the asked-for buffer is queued: quick first sound, still a margin.
  const snd_pcm_uframes_t half = snd_pcm_uframes_t{rate} * (PlaybackEngine::kBufferMicroseconds / 2) / 1000000;
  const snd_pcm_uframes_t start = std::clamp<snd_pcm_uframes_t>(half, 1, std::max<snd_pcm_uframes_t>(bufferSize, 1));
  if (err >= 0) err = snd_pcm_sw_params_set_start_threshold(pcm, sw, start);
  if (err >= 0) err = snd_pcm_sw_params_set_avail_min(pcm, sw, std::max<snd_pcm_uframes_t>(periodSize, 1));
  if (err >= 0) err = snd_pcm_sw_params(pcm, sw);
  if (err < 0) {
    error = std::string("PCM software set-up: ") + snd_strerror(err);
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<PlaybackEngine> PlaybackEngine::Start(PlaybackRequest request, std::string& error) {
  snd_pcm_t* raw = nullptr;
  // Non-blocking, so a busy device refuses at once instead of waiting.
  const int err = snd_pcm_open(&raw, request.pcmName.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (err < 0) {
    error = "cannot open PCM " + request.pcmName + ": " + snd_strerror(err);
    return nullptr;
  }
  PcmPtr pcm(raw);
  bool canPause = false;
  snd_pcm_uframes_t period = 0;
  if (!SetUpPcm(pcm.get(), canPause, period, error)) return nullptr;
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) {
    error = "eventfd failed";
    return nullptr;
  }
  return std::unique_ptr<PlaybackEngine>(
      new PlaybackEngine(std::move(request), std::move(pcm), canPause, std::move(wake), period));
}

PlaybackEngine::PlaybackEngine(PlaybackRequest request, PcmPtr pcm, bool canPause, UniqueFd wake,
                               snd_pcm_uframes_t periodFrames)
    : request_(std::move(request)), pcm_(std::move(pcm)), canPause_(canPause), wake_(std::move(wake)) {
  // Whole sectors, at least a period: one write per wake-up.
  const std::size_t sectors = (periodFrames + kPcmFramesPerSector - 1) / kPcmFramesPerSector;
  stageFrames_ = std::max<std::size_t>(sectors, 1) * kPcmFramesPerSector;
  staged_.reserve((stageFrames_ + kPcmFramesPerSector) * 2);  // a short write's rest, then a stage
  const std::int32_t start = request_.plan.empty() ? 0 : request_.plan.front().begin;
  position_.store(start);
  timeline_.reset(start);
  reader_ = std::jthread([this](std::stop_token st) { readLoop(st); });
  writer_ = std::jthread([this](std::stop_token st) { writeLoop(st); });
}

PlaybackEngine::~PlaybackEngine() {
  reader_.request_stop();
  writer_.request_stop();
  ring_.close();
  requestChanged_.notify_all();
  wakeWriter();
  // The writer first, so the sound stops even while a drive read holds the reader.
  writer_ = {};
  if (pcm_) snd_pcm_drop(pcm_.get());
  reader_ = {};
}

void PlaybackEngine::readLoop(std::stop_token stop) {
  std::string error;
  std::unique_ptr<SectorReader> reader = request_.openReader ? request_.openReader(error) : nullptr;
  if (!reader) {
    failed_.store(true);
    ring_.finish();
    return;
  }
  std::vector<std::int16_t> buffer(static_cast<std::size_t>(kReadBatch) * kSamplesPerSector);
  SectorSlot slot;
  for (const PlaySegment& segment : request_.plan) {
    for (std::int32_t frame = segment.begin; frame < segment.end;) {
      if (stop.stop_requested()) return;
      const int want = std::min<std::int32_t>(kReadBatch, segment.end - frame);
      const int got = reader->read(frame + request_.lsnOffset, want, buffer.data());
      if (got <= 0) {
        failed_.store(true);
        ring_.finish();
        return;
      }
      for (int i = 0; i < got; ++i) {
        slot.frame = frame + i;
        std::copy_n(buffer.begin() + static_cast<std::ptrdiff_t>(i) * kSamplesPerSector, kSamplesPerSector,
                    slot.samples.begin());
        while (!ring_.push(slot, std::chrono::milliseconds(500))) {  // close() wakes it at once
          if (stop.stop_requested()) return;
        }
      }
      frame += got;
    }
  }
  ring_.finish();
}

void PlaybackEngine::wakeWriter() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
}

bool PlaybackEngine::sendRequest(Request request) {
  std::unique_lock lock(requestMutex_);
  pending_ = request;
  requestChanged_.notify_all();
  wakeWriter();
  const bool done = requestChanged_.wait_for(lock, std::chrono::milliseconds(500),
                                             [&] { return pending_ == Request::None || finished_.load(); });
  if (!done) pending_ = Request::None;
  return done && lastRequestOk_;
}

bool PlaybackEngine::pause() {
  if (!canPause_ || finished_.load()) return false;
  return sendRequest(Request::Pause);
}

void PlaybackEngine::resume() { sendRequest(Request::Resume); }

std::optional<std::chrono::microseconds> PlaybackEngine::firstSound() const {
  const std::int64_t us = firstSoundUs_.load();
  if (us < 0) return std::nullopt;
  return std::chrono::microseconds(us);
}

// Runs pending pause/resume requests; true while the writer may write.
bool PlaybackEngine::handleRequests(std::stop_token& stop) {
  std::unique_lock lock(requestMutex_);
  for (;;) {
    if (pending_ == Request::Pause) {
      lastRequestOk_ = paused_ || snd_pcm_pause(pcm_.get(), 1) == 0;
      if (lastRequestOk_) paused_ = true;
      pending_ = Request::None;
      requestChanged_.notify_all();
    } else if (pending_ == Request::Resume) {
      if (paused_ && snd_pcm_pause(pcm_.get(), 0) < 0) {
        // The queued audio is lost, but playing goes on from the ring.
        snd_pcm_drop(pcm_.get());
        snd_pcm_prepare(pcm_.get());
      }
      paused_ = false;
      lastRequestOk_ = true;
      pending_ = Request::None;
      requestChanged_.notify_all();
    }
    if (!paused_ || stop.stop_requested()) return !stop.stop_requested();
    requestChanged_.wait_for(lock, std::chrono::milliseconds(500));
  }
}

void PlaybackEngine::updatePosition() {
  snd_pcm_sframes_t delay = 0;
  const bool ok = snd_pcm_delay(pcm_.get(), &delay) == 0;
  const std::int64_t heard = heard_.update(written_, ok, delay);
  position_.store(timeline_.frameAt(heard));
  if (heard > 0 && firstSoundUs_.load() < 0) {
    firstSoundUs_.store(std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - started_)
                            .count());
  }
}

bool PlaybackEngine::stage(std::chrono::milliseconds wait) {
  // Keep what the PCM has not taken yet, so the next write can fill a whole
  // period in one call: the pulse plugin pays a server round trip per write.
  if (stagedDone_ > 0) {
    staged_.erase(staged_.begin(), staged_.begin() + static_cast<std::ptrdiff_t>(2 * stagedDone_));
    stagedDone_ = 0;
  }
  const mixer_devices::SoftwareCdLine& line = mixer_devices::SoftwareCdLine::Instance();
  SectorSlot slot;
  bool any = false;
  while (staged_.size() / 2 < stageFrames_ &&
         (any || !staged_.empty() ? ring_.tryPop(slot) : ring_.pop(slot, wait))) {
    any = true;
    ApplyLineGain(slot.samples.data(), kPcmFramesPerSector, line.left(), line.right(), line.muted());
    timeline_.add(written_ + static_cast<std::int64_t>(staged_.size() / 2), slot.frame);
    staged_.insert(staged_.end(), slot.samples.begin(), slot.samples.end());
  }
  return !staged_.empty();
}

bool PlaybackEngine::waitForPcm(std::chrono::milliseconds timeout) {
  const int count = snd_pcm_poll_descriptors_count(pcm_.get());
  if (count <= 0) {
    const int ready = snd_pcm_wait(pcm_.get(), static_cast<int>(timeout.count()));
    return ready >= 0 || snd_pcm_recover(pcm_.get(), ready, 1) >= 0;
  }
  std::vector<pollfd>& fds = pollFds_;
  fds.resize(static_cast<std::size_t>(count) + 1);
  snd_pcm_poll_descriptors(pcm_.get(), fds.data(), static_cast<unsigned>(count));
  fds.back() = pollfd{wake_.get(), POLLIN, 0};
  if (::poll(fds.data(), fds.size(), static_cast<int>(timeout.count())) < 0) return errno == EINTR;
  if (fds.back().revents & POLLIN) {
    std::uint64_t value = 0;
    [[maybe_unused]] const ssize_t n = ::read(wake_.get(), &value, sizeof value);
  }
  unsigned short revents = 0;
  snd_pcm_poll_descriptors_revents(pcm_.get(), fds.data(), static_cast<unsigned>(count), &revents);
  if (revents & POLLERR) {
    // Underrun or suspend: the state says which, recover sorts it out.
    const snd_pcm_state_t state = snd_pcm_state(pcm_.get());
    const int err = state == SND_PCM_STATE_SUSPENDED ? -ESTRPIPE : -EPIPE;
    if (state == SND_PCM_STATE_XRUN || state == SND_PCM_STATE_SUSPENDED) {
      return snd_pcm_recover(pcm_.get(), err, 1) >= 0;
    }
  }
  return true;
}

void PlaybackEngine::drain(std::stop_token& stop) {
  // The PCM starts only at its threshold; a short tail must still be played.
  if (snd_pcm_state(pcm_.get()) == SND_PCM_STATE_PREPARED) snd_pcm_start(pcm_.get());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(kBufferMicroseconds) +
                  std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < deadline) {
    const bool wasPaused = paused_;
    if (!handleRequests(stop)) return;
    if (wasPaused) deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    const snd_pcm_state_t state = snd_pcm_state(pcm_.get());
    if (state != SND_PCM_STATE_RUNNING && state != SND_PCM_STATE_PAUSED) break;
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(pcm_.get(), &delay) == 0 && delay <= 0) break;
    updatePosition();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void PlaybackEngine::writeLoop(std::stop_token stop) {
  bool ok = true;
  while (ok && !stop.stop_requested()) {
    if (!handleRequests(stop)) return;
    if (staged_.size() / 2 - stagedDone_ < stageFrames_ && !stage(kPoll)) {
      if (ring_.drained()) break;
      updatePosition();  // starved: the reader is behind
      continue;
    }
    const auto want = static_cast<snd_pcm_uframes_t>(staged_.size() / 2 - stagedDone_);
    const snd_pcm_sframes_t n = snd_pcm_writei(pcm_.get(), staged_.data() + 2 * stagedDone_, want);
    if (n >= 0) {
      stagedDone_ += static_cast<std::size_t>(n);
      written_ += n;
    }
    if (n == -EAGAIN || (n >= 0 && static_cast<snd_pcm_uframes_t>(n) < want)) {
      // The PCM is full (a short write says so without asking again): the one
      // moment per period to read its delay, since every query costs the
      // pulse plugin a wake-up of its own.
      updatePosition();
      ok = waitForPcm(std::chrono::milliseconds(500));
    } else if (n < 0) {
      // Underrun or suspend: recover, then write the rest again.
      ok = snd_pcm_recover(pcm_.get(), static_cast<int>(n), 1) >= 0;
    }
  }
  if (!ok && !stop.stop_requested()) failed_.store(true);
  if (stop.stop_requested()) return;
  if (ok) drain(stop);
  if (stop.stop_requested()) return;
  // A failed read or PCM leaves the position where the sound stopped.
  if (!failed_.load() && !request_.plan.empty()) position_.store(request_.plan.back().end);
  finished_.store(true);
  requestChanged_.notify_all();
}

}  // namespace platform::cd_drive
