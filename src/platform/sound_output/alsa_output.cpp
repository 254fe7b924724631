// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/sound_output/alsa_output.h"

#include <alloca.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/alsa_errors.h"
#include "platform/libraries/asound.h"

namespace platform::sound_output {

using libraries::Asound;

namespace {

// Plays interleaved 16-bit stereo through an ALSA PCM opened non-blocking. open() must succeed
// first; it negotiates the hardware and software parameters here and creates the eventfd that lets
// wake() cut short waitWritable(). Writing and room queries report 0 when nothing can be taken now
// and -1 once the output is lost. Stream errors met there go through recover(), whose failure sets
// `failed_`, and nothing here clears that flag, so the object then stays unusable.
bool SetUpPcm(snd_pcm_t* pcm, bool& canPause, std::size_t& periodFrames, std::string& error) {
  // snd_pcm_hw_params_alloca, through the table.
  const std::size_t hwSize = Asound().snd_pcm_hw_params_sizeof();
  // ALSA keeps the size of this structure private, so it is asked for at run time; the stack
  // memory lasts until this function returns.
  auto* hw = static_cast<snd_pcm_hw_params_t*>(std::memset(alloca(hwSize), 0, hwSize));
  unsigned rate = SoundOutput::kRate;
  unsigned buffer = AlsaOutput::kBufferMicroseconds;
  unsigned period = AlsaOutput::kPeriodMicroseconds;
  int dir = 0;
  int err = Asound().snd_pcm_hw_params_any(pcm, hw);
  if (err >= 0) err = Asound().snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
  if (err >= 0) err = Asound().snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE);
  if (err >= 0) err = Asound().snd_pcm_hw_params_set_channels(pcm, hw, 2);
  if (err >= 0) err = Asound().snd_pcm_hw_params_set_rate_resample(pcm, hw, 1);
  // Direction 0 asks for exactly this rate, so a device that can't give it fails the set-up rather
  // than playing at the wrong pitch; the resampling allowed above lets a plugin convert.
  if (err >= 0) err = Asound().snd_pcm_hw_params_set_rate(pcm, hw, rate, 0);
  // The buffer first, so it stays bounded: a device that wants more than two
  // periods (pulse wants three) gets shorter periods, not a longer delay
  // before a fader or a pause is heard.
  if (err >= 0) err = Asound().snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &buffer, &dir);
  if (err >= 0) err = Asound().snd_pcm_hw_params_set_period_time_near(pcm, hw, &period, &dir);
  if (err >= 0) err = Asound().snd_pcm_hw_params(pcm, hw);
  if (err < 0) {
    error = std::string("PCM set-up: ") + Asound().snd_strerror(err);
    return false;
  }
  canPause = Asound().snd_pcm_hw_params_can_pause(hw) != 0;
  snd_pcm_uframes_t bufferSize = 0;
  snd_pcm_uframes_t periodSize = 0;
  Asound().snd_pcm_get_params(pcm, &bufferSize, &periodSize);
  periodFrames = std::max<snd_pcm_uframes_t>(periodSize, 1);

  const std::size_t swSize = Asound().snd_pcm_sw_params_sizeof();
  auto* sw = static_cast<snd_pcm_sw_params_t*>(std::memset(alloca(swSize), 0, swSize));
  err = Asound().snd_pcm_sw_params_current(pcm, sw);
  // Start once half the asked-for buffer is queued: quick first sound, still a margin.
  const snd_pcm_uframes_t half = snd_pcm_uframes_t{rate} * (AlsaOutput::kBufferMicroseconds / 2) / 1000000;
  // The threshold must not exceed the buffer the device granted: a full buffer would still be
  // below it and playback would never start by itself.
  const snd_pcm_uframes_t start =
      std::clamp<snd_pcm_uframes_t>(half, 1, std::max<snd_pcm_uframes_t>(bufferSize, 1));
  if (err >= 0) err = Asound().snd_pcm_sw_params_set_start_threshold(pcm, sw, start);
  // A poll reports the PCM ready only once a whole period is free, which keeps the writer from
  // waking for a few frames.
  if (err >= 0)
    err = Asound().snd_pcm_sw_params_set_avail_min(pcm, sw, std::max<snd_pcm_uframes_t>(periodSize, 1));
  if (err >= 0) err = Asound().snd_pcm_sw_params(pcm, sw);
  if (err < 0) {
    error = std::string("PCM software set-up: ") + Asound().snd_strerror(err);
    return false;
  }
  return true;
}

}  // namespace

AlsaOutput::AlsaOutput(std::string pcmName) : pcmName_(std::move(pcmName)) {}

AlsaOutput::~AlsaOutput() {
  // Discards what is still queued, so ending the output does not play it out.
  if (pcm_) Asound().snd_pcm_drop(pcm_.get());
}

bool AlsaOutput::open(std::string& error) {
  if (!libraries::AsoundLibrary()) {
    error = libraries::AsoundLibrary().error();
    return false;
  }
  // Must exist before the open call, and covers the set-up too, as both failures are explained
  // through it.
  const AlsaErrorsKept alsaErrors;
  snd_pcm_t* raw = nullptr;
  // Non-blocking, so a busy device refuses at once instead of waiting.
  const int err = Asound().snd_pcm_open(&raw, pcmName_.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (err < 0) {
    error = alsaErrors.explain(Asound().snd_strerror(err));
    return false;
  }
  // Owned from here on, so the failure returns below need no clean-up of their own.
  pcm_.reset(raw);
  if (!SetUpPcm(pcm_.get(), canPause_, periodFrames_, error)) {
    error = alsaErrors.explain(error);
    return false;
  }
  // Non-blocking, so neither reading nor signalling it can hang.
  wake_ = disc::UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_) {
    error = "eventfd failed";
    return false;
  }
  return true;
}

bool AlsaOutput::recover(int err) {
  // Handles an interrupted call, an underrun or a suspend by making the PCM ready again; any other
  // error comes back negative and marks the output as failed. The 1 keeps ALSA from printing a
  // message.
  if (Asound().snd_pcm_recover(pcm_.get(), err, 1) < 0) failed_ = true;
  return !failed_;
}

long AlsaOutput::writableFrames() {
  if (!pcm_ || failed_) return -1;
  snd_pcm_sframes_t avail = Asound().snd_pcm_avail_update(pcm_.get());
  // A recovered stream reports no room this time; the caller asks again.
  if (avail < 0) return recover(static_cast<int>(avail)) ? 0 : -1;
  return static_cast<long>(avail);
}

long AlsaOutput::write(const std::int16_t* samples, std::size_t frames) {
  if (!pcm_ || failed_) return -1;
  const snd_pcm_sframes_t n = Asound().snd_pcm_writei(pcm_.get(), samples, frames);
  if (n >= 0) return static_cast<long>(n);
  if (n == -EAGAIN) return 0;
  // Underrun or suspend: recover, and the caller writes the rest again.
  return recover(static_cast<int>(n)) ? 0 : -1;
}

// True means the output is still usable, not that `frames` fit: a timeout, a wake() or an
// interrupted poll also returns true, so the caller must check the room again.
bool AlsaOutput::waitWritable(std::size_t frames, std::chrono::milliseconds timeout) {
  if (!pcm_ || failed_) return false;
  const long room = writableFrames();
  if (room < 0) return false;
  if (static_cast<std::size_t>(room) >= frames) return true;
  const int count = Asound().snd_pcm_poll_descriptors_count(pcm_.get());
  if (count <= 0) {
    // With no descriptors to poll, the eventfd can't join in, and a wake() does not shorten this
    // wait.
    const int ready = Asound().snd_pcm_wait(pcm_.get(), static_cast<int>(timeout.count()));
    return ready >= 0 || recover(ready);
  }
  pollFds_.resize(static_cast<std::size_t>(count) + 1);
  Asound().snd_pcm_poll_descriptors(pcm_.get(), pollFds_.data(), static_cast<unsigned>(count));
  // The wake descriptor goes last, so the first `count` entries can be handed back to ALSA
  // unchanged.
  pollFds_.back() = pollfd{wake_.get(), POLLIN, 0};
  if (::poll(pollFds_.data(), pollFds_.size(), static_cast<int>(timeout.count())) < 0) return errno == EINTR;
  if (pollFds_.back().revents & POLLIN) {
    std::uint64_t value = 0;
    // Reading sets the counter back to zero, so several wakes before this point end one wait; left
    // unread, it would end every later poll at once.
    [[maybe_unused]] const ssize_t n = ::read(wake_.get(), &value, sizeof value);
  }
  unsigned short revents = 0;
  // ALSA has to translate the raw poll results, since a plugin's descriptors may signal something
  // other than their plain meaning.
  Asound().snd_pcm_poll_descriptors_revents(pcm_.get(), pollFds_.data(), static_cast<unsigned>(count), &revents);
  if (revents & POLLERR) {
    // Underrun or suspend: the state says which, recover sorts it out.
    const snd_pcm_state_t state = Asound().snd_pcm_state(pcm_.get());
    if (state == SND_PCM_STATE_XRUN) return recover(-EPIPE);
    if (state == SND_PCM_STATE_SUSPENDED) return recover(-ESTRPIPE);
    if (state == SND_PCM_STATE_DISCONNECTED) failed_ = true;
  }
  return !failed_;
}

void AlsaOutput::wake() {
  if (!wake_) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
}

// False means the request was not carried out and `paused_` is unchanged, as when the hardware
// can't pause.
bool AlsaOutput::setPaused(bool paused) {
  if (!pcm_ || failed_) return false;
  if (paused == paused_) return true;
  if (!canPause_) return false;
  const snd_pcm_state_t state = Asound().snd_pcm_state(pcm_.get());
  // A PCM not yet started has nothing to hold.
  if (state == SND_PCM_STATE_RUNNING || state == SND_PCM_STATE_PAUSED) {
    if (Asound().snd_pcm_pause(pcm_.get(), paused ? 1 : 0) < 0) {
      if (paused) return false;
      flush();  // cannot go on where it stopped: start again from what comes next
    }
  }
  // Set after flush(), which clears the flag itself. A PCM that was not running gets only the
  // flag, with no call to the device.
  paused_ = paused;
  return true;
}

// Dropping leaves the PCM stopped, and it must be prepared before it accepts frames again. Any
// pause ends with the queue.
void AlsaOutput::flush() {
  if (!pcm_ || failed_) return;
  Asound().snd_pcm_drop(pcm_.get());
  if (Asound().snd_pcm_prepare(pcm_.get()) < 0) failed_ = true;
  paused_ = false;
}

void AlsaOutput::playOut() {
  // Audio shorter than the start threshold never starts by itself; in the prepared state this
  // starts it by hand.
  if (pcm_ && !failed_ && Asound().snd_pcm_state(pcm_.get()) == SND_PCM_STATE_PREPARED)
    Asound().snd_pcm_start(pcm_.get());
}

std::optional<std::int64_t> AlsaOutput::delayFrames() {
  if (!pcm_ || failed_) return std::nullopt;
  snd_pcm_sframes_t delay = 0;
  // An error here does not mark the output as failed; the caller just has no reading this time.
  if (Asound().snd_pcm_delay(pcm_.get(), &delay) != 0) return std::nullopt;
  return static_cast<std::int64_t>(delay);
}

}  // namespace platform::sound_output
