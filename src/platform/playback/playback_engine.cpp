// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/playback/playback_engine.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "platform/playback/software_cd_line.h"
#include "platform/sound_output/sound_output_choice.h"
#include "platform/sound_output/unplugged_output.h"

namespace platform::playback {

using sound_output::SoundOutput;
using sound_output::SoundOutputChoice;

namespace {

constexpr auto kPoll = std::chrono::milliseconds(20);
constexpr auto kLongestSleep = std::chrono::milliseconds(500);
constexpr int kReadBatch = 8;  // sectors per read call

// Takes the samples at the pace of playback and plays them nowhere.
std::unique_ptr<SoundOutput> OpenUnplugged() {
  auto unplugged = std::make_unique<sound_output::UnpluggedOutput>();
  std::string ignored;
  unplugged->open(ignored);
  return unplugged;
}

}  // namespace

std::unique_ptr<PlaybackEngine> PlaybackEngine::Start(PlaybackRequest request) {
  return std::unique_ptr<PlaybackEngine>(new PlaybackEngine(std::move(request)));
}

PlaybackEngine::PlaybackEngine(PlaybackRequest request) : request_(std::move(request)) {
  const std::int32_t start = request_.plan.empty() ? 0 : request_.plan.front().begin;
  timeline_.reset(start);
  watch_ = SoftwareCdLine::Instance().watch([this] { wakeWriter(); });
  reader_ = std::jthread([this](std::stop_token st) { readLoop(st); });
  writer_ = std::jthread([this](std::stop_token st) { writeLoop(st); });
}

void PlaybackEngine::stop() {
  SoftwareCdLine::Instance().unwatch(watch_);
  watch_ = 0;
  reader_.request_stop();
  writer_.request_stop();
  ring_.close();
  wakeWriter();
}

PlaybackEngine::~PlaybackEngine() {
  stop();
  // The writer first: it drops the output, so the sound stops even while a
  // drive read or a FIFO holds the reader.
  writer_ = {};
  reader_ = {};
}

void PlaybackEngine::readLoop(std::stop_token stop) {
  std::string error;
  std::unique_ptr<disc::SectorReader> reader = request_.openReader ? request_.openReader(error) : nullptr;
  if (!reader) {
    failed_.store(true);
    ring_.finish();
    return;
  }
  std::vector<std::int16_t> buffer(static_cast<std::size_t>(kReadBatch) * kSamplesPerSector);
  SectorSlot slot;
  for (const disc::PlaySegment& segment : request_.plan) {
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
        // Long: close() wakes it at once, and a full ring must not wake it for nothing.
        while (!ring_.push(slot, std::chrono::seconds(10))) {
          if (stop.stop_requested()) return;
        }
      }
      frame += got;
    }
  }
  ring_.finish();
}

void PlaybackEngine::wakeWriter() {
  {
    std::lock_guard lock(outputMutex_);
    if (output_) output_->wake();
  }
  std::lock_guard lock(wakeMutex_);
  wakeAsked_ = true;
  woken_.notify_all();
}

std::int64_t PlaybackEngine::heardNowLocked(Clock::time_point now) const {
  if (!flowing_ || paused_) return heard_;
  // Between readings the sound goes on at the pace of the clock, up to what was written.
  const auto since = std::chrono::duration_cast<std::chrono::microseconds>(now - heardAt_).count();
  const std::int64_t heard =
      std::min(written_, heard_ + since * static_cast<std::int64_t>(SoundOutput::kRate) / 1000000);
  return std::max(heard_, std::min(heard, clock_.played(written_, now)));
}

std::int32_t PlaybackEngine::position() const {
  if (finished_.load() && !failed_.load() && !request_.plan.empty()) return request_.plan.back().end;
  // The output's own delay where it can say it at once: what is heard even
  // when the server falls behind between the writer's readings. A write in
  // between makes the two counts disagree; then it is asked again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::int64_t before = 0;
    {
      std::lock_guard lock(heardMutex_);
      if (paused_ || !flowing_) break;
      before = written_;
    }
    std::optional<std::int64_t> delay;
    {
      std::lock_guard lock(outputMutex_);
      if (output_) delay = output_->delayFramesNow();
    }
    if (!delay) break;
    std::lock_guard lock(heardMutex_);
    if (written_ != before || paused_) continue;
    const std::int64_t heard = std::min(written_ - *delay, clock_.played(written_, Clock::now()));
    return timeline_.frameAt(std::clamp(heard, heard_, written_));
  }
  std::lock_guard lock(heardMutex_);
  return timeline_.frameAt(heardNowLocked(Clock::now()));
}

void PlaybackEngine::pause() {
  {
    std::lock_guard lock(heardMutex_);
    const auto now = Clock::now();
    heard_ = heardNowLocked(now);
    heardAt_ = now;
    paused_ = true;
    clock_.setPaused(true, written_, now);
  }
  wantPaused_.store(true);
  wakeWriter();
}

void PlaybackEngine::resume() {
  {
    std::lock_guard lock(heardMutex_);
    heardAt_ = Clock::now();
    paused_ = false;
    clock_.setPaused(false, written_, heardAt_);
  }
  wantPaused_.store(false);
  wakeWriter();
}

std::optional<std::chrono::microseconds> PlaybackEngine::firstSound() const {
  const std::int64_t us = firstSoundUs_.load();
  if (us < 0) return std::nullopt;
  return std::chrono::microseconds(us);
}

void PlaybackEngine::useOutput(std::unique_ptr<SoundOutput> output, bool plugged) {
  std::unique_ptr<SoundOutput> old;
  {
    std::lock_guard lock(outputMutex_);
    old = std::exchange(output_, std::move(output));
  }
  old.reset();
  plugged_.store(plugged);
  // What the old output still held is lost: count it as heard.
  {
    std::lock_guard lock(heardMutex_);
    heard_ = std::max(heard_, written_);
    heardAt_ = Clock::now();
    clock_.restartAt(written_, heardAt_);
  }
  heardCounter_.restartAt(written_);
  heardWhenPlugged_ = written_;
  outageEndTold_ = false;
  pausedAtOutput_ = false;
  fastOutput_ = false;
  lineSeen_ = 0;  // the new output gets the line's level before any sample
  retryAt_ = Clock::now() + kRetry;
  if (output_) followRequests();
}

std::unique_ptr<SoundOutput> PlaybackEngine::takeOpened() {
  if (!opening_) return nullptr;
  if (!opening_->answered()) {
    opening_->tellWhenOverdue();
    return nullptr;
  }
  std::unique_ptr<SoundOutput> output = opening_->take();
  opening_.reset();
  if (!output) retryAt_ = Clock::now() + kRetry;
  return output;
}

void PlaybackEngine::reconnectWhenDue() {
  if (plugged_.load() || !request_.output) return;
  if (!opening_) {
    if (Clock::now() < retryAt_) return;
    opening_ = request_.output->open();
  }
  if (std::unique_ptr<SoundOutput> output = takeOpened()) useOutput(std::move(output), true);
}

void PlaybackEngine::followRequests() {
  const bool paused = wantPaused_.load();
  if (paused != pausedAtOutput_) {
    // A device that cannot hold drops what it has; playing goes on from the ring.
    if (!output_->setPaused(paused) && paused) {
      output_->flush();
      std::lock_guard lock(heardMutex_);
      clock_.restartAt(written_, Clock::now());
    }
    pausedAtOutput_ = paused;
  }
  const SoftwareCdLine& line = SoftwareCdLine::Instance();
  const std::uint64_t version = line.version() + 1;  // never 0, so a new output always gets it
  if (version != lineSeen_) {
    lineSeen_ = version;
    softwareGain_ = !output_->setLineVolume(line.left(), line.right(), line.muted());
  }
}

void PlaybackEngine::updateHeard() {
  const std::optional<std::int64_t> delay = output_->delayFrames();
  std::int64_t written = 0;
  {
    std::lock_guard lock(heardMutex_);
    written = written_;
  }
  const std::int64_t heard = heardCounter_.update(written, delay.has_value(), delay.value_or(0));
  std::lock_guard lock(heardMutex_);
  const auto now = Clock::now();
  // Readings only move forward; the clock stands in between them. Nothing
  // is heard sooner than real time plays it, whatever the output says.
  const std::int64_t clockPlayed = clock_.played(written_, now);
  if (heard > clockPlayed + kFastOutputFrames) fastOutput_ = true;
  heard_ = std::max(heard_, std::min(heard, clockPlayed));
  heardAt_ = now;
  flowing_ = heard_ > 0 && !pausedAtOutput_;
  if (heard_ > 0 && plugged_.load() && firstSoundUs_.load() < 0) {
    firstSoundUs_.store(std::chrono::duration_cast<std::chrono::microseconds>(now - started_).count());
  }
  constexpr std::int64_t kOutageEndsAfter =
      std::chrono::seconds(SoundOutputChoice::kOutageEndsAfter).count() * SoundOutput::kRate;
  if (plugged_.load() && !outageEndTold_ && heard_ - heardWhenPlugged_ >= kOutageEndsAfter && request_.output) {
    outageEndTold_ = true;
    request_.output->soundPlayed();
  }
}

bool PlaybackEngine::stage(std::size_t frames, std::chrono::milliseconds wait) {
  // Keep what the output has not taken yet, so the next write fills the
  // room in one call: each write costs the device a round of its own.
  if (stagedDone_ > 0) {
    staged_.erase(staged_.begin(), staged_.begin() + static_cast<std::ptrdiff_t>(2 * stagedDone_));
    stagedDone_ = 0;
  }
  const SoftwareCdLine& line = SoftwareCdLine::Instance();
  // Whole sectors, up to a part of one past the room: the room is then
  // filled in one write, not a write and a remnant.
  const std::size_t target = std::max<std::size_t>(frames, 1);
  if (stagedFrames() >= target) return true;
  taken_.clear();
  // Waits for the ring only while nothing at all is staged.
  ring_.popUpTo(taken_, (target - stagedFrames() + kPcmFramesPerSector - 1) / kPcmFramesPerSector,
                staged_.empty() ? wait : std::chrono::milliseconds(0));
  for (SectorSlot& slot : taken_) {
    if (softwareGain_)
      ApplyLineGain(slot.samples.data(), kPcmFramesPerSector, line.left(), line.right(), line.muted());
    std::lock_guard lock(heardMutex_);
    timeline_.add(written_ + static_cast<std::int64_t>(stagedFrames()), slot.frame);
    staged_.insert(staged_.end(), slot.samples.begin(), slot.samples.end());
  }
  return !staged_.empty();
}

void PlaybackEngine::drain(std::stop_token& stop) {
  // The output starts only at its threshold; a short tail must still be played.
  output_->playOut();
  // Bounded: a device whose delay never reaches 0 must not keep the plan
  // open; past the tail real time has yet to play.
  const auto bound = std::chrono::seconds(4) + std::chrono::seconds(kPacedLeadFrames / SoundOutput::kRate);
  auto deadline = Clock::now() + bound;
  while (!stop.stop_requested() && Clock::now() < deadline) {
    if (pausedAtOutput_) deadline = Clock::now() + bound;
    followRequests();
    reconnectWhenDue();
    updateHeard();
    const std::optional<std::int64_t> delay = output_->delayFrames();
    std::int64_t unplayed = 0;
    {
      std::lock_guard lock(heardMutex_);
      unplayed = written_ - clock_.played(written_, Clock::now());
    }
    if (!pausedAtOutput_ && (!delay || *delay <= 0) && unplayed <= 0) return;
    if (output_->writableFrames() < 0) return;  // lost with the tail: nothing more to hear
    // Sleep through most of what is left, waking for requests.
    const std::int64_t left_frames = std::max(delay.value_or(0), unplayed);
    const auto left =
        std::chrono::milliseconds(delay || unplayed > 0 ? left_frames * 1000 / SoundOutput::kRate : 10);
    std::unique_lock lock(wakeMutex_);
    woken_.wait_for(lock, std::clamp(left / 2, std::chrono::milliseconds(5), kLongestSleep),
                    [&] { return wakeAsked_ || stop.stop_requested(); });
    wakeAsked_ = false;
  }
}

void PlaybackEngine::sleepWhilePaused(std::stop_token& stop) {
  std::unique_lock lock(wakeMutex_);
  const auto longest = plugged_.load() ? kLongestSleep : kRetry;
  woken_.wait_for(lock, longest, [&] { return wakeAsked_ || stop.stop_requested(); });
  wakeAsked_ = false;
}

long PlaybackEngine::writeStaged(std::size_t frames) {
  const auto now = Clock::now();
  const long n = frames == 0 ? 0 : output_->write(staged_.data() + 2 * stagedDone_, frames);
  if (n > 0) {
    stagedDone_ += static_cast<std::size_t>(n);
    std::lock_guard lock(heardMutex_);
    clock_.writing(written_, now);
    written_ += n;
  }
  return n;
}

long PlaybackEngine::pacedRoom() {
  if (!fastOutput_) return std::numeric_limits<long>::max();
  std::lock_guard lock(heardMutex_);
  const std::int64_t ahead = written_ - clock_.played(written_, Clock::now());
  return static_cast<long>(std::max<std::int64_t>(0, kPacedLeadFrames - ahead));
}

void PlaybackEngine::sleepUntilPaced(std::stop_token& stop, long frames) {
  const auto wait = std::chrono::microseconds(std::int64_t{frames} * 1000000 / SoundOutput::kRate);
  std::unique_lock lock(wakeMutex_);
  woken_.wait_for(lock, std::clamp<std::chrono::microseconds>(wait, std::chrono::milliseconds(1), kLongestSleep),
                  [&] { return wakeAsked_ || stop.stop_requested(); });
  wakeAsked_ = false;
}

void PlaybackEngine::sleepUntilWritable() {
  // Unplugged, no longer than until the real output is due to be tried again.
  // Plugged, the output's room ends the sleep; the bound only must not cut a
  // long request short, or the writer wakes once more per round for nothing.
  const auto retryIn = std::chrono::duration_cast<std::chrono::milliseconds>(retryAt_ - Clock::now());
  const auto chunk = std::chrono::milliseconds(output_->chunkFrames() * 1000 / SoundOutput::kRate);
  const auto until = plugged_.load() ? std::max(kLongestSleep, 2 * chunk)
                                     : std::min(kLongestSleep, std::max(std::chrono::milliseconds(1), retryIn));
  output_->waitWritable(output_->chunkFrames(), until);
}

void PlaybackEngine::writeLoop(std::stop_token stop) {
  if (request_.output) {
    opening_ = request_.output->open();
    // Waited for, so that the sound starts at the first frame; not while
    // no output can be had, when the disc plays on unheard at once.
    if (!request_.output->inOutage()) opening_->wait(stop, SoundOutputChoice::kOpenBound);
  }
  // Stopped meanwhile: the output is left to the next player.
  std::unique_ptr<SoundOutput> first = stop.stop_requested() ? nullptr : takeOpened();
  const bool plugged = first != nullptr;
  useOutput(plugged ? std::move(first) : OpenUnplugged(), plugged);
  bool played = true;
  while (!stop.stop_requested()) {
    followRequests();
    reconnectWhenDue();
    if (pausedAtOutput_) {
      sleepWhilePaused(stop);
      continue;
    }
    const long writable = output_->writableFrames();
    if (writable < 0) {
      // The output is gone (a server killed, a device unplugged): play on unheard.
      useOutput(OpenUnplugged(), false);
      retryAt_ = Clock::now();  // and try to get it back straight away
      continue;
    }
    // An output that takes more than real time plays waits for the clock.
    const long paced = pacedRoom();
    const auto chunk = static_cast<long>(output_->chunkFrames());
    if (paced < writable && paced < chunk) {
      updateHeard();
      sleepUntilPaced(stop, chunk - paced);
      continue;
    }
    const auto room = static_cast<std::size_t>(std::min(writable, paced));
    if (unwritten() < room || unwritten() == 0) stage(room, kPoll);
    if (unwritten() == 0) {
      if (ring_.drained()) break;
      updateHeard();  // starved: the reader is behind
      continue;
    }
    const std::size_t want = std::min(unwritten(), room);
    if (writeStaged(want) < 0) continue;  // the next round finds the output failed
    if (unwritten() > 0 || room <= want) {
      // Full: the one moment per wake-up to read the delay.
      updateHeard();
      sleepUntilWritable();
    }
  }
  if (!stop.stop_requested()) {
    drain(stop);
    played = !stop.stop_requested();
  }
  // The output goes with the writer, not with the engine: an engine whose
  // reader is stuck on its file must not keep the sound going.
  useOutput(nullptr, false);
  if (played) {
    finished_.store(true);
  }
}

}  // namespace platform::playback
