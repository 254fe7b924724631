#include "platform/cd_drive/pulse_output.h"

#include <pulse/rtclock.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "platform/mixer/mixer_api.h"

namespace platform::cd_drive {
namespace {

constexpr const char* kApplicationName = "Orvex CD Player + Mixer";
constexpr const char* kIconName = "orvex-cd-mixer";
constexpr std::size_t kFrameBytes = 4;  // s16 stereo

std::uint32_t BytesOf(std::chrono::milliseconds ms) {
  return static_cast<std::uint32_t>(SoundOutput::kRate * static_cast<std::uint64_t>(ms.count()) / 1000) *
         kFrameBytes;
}

pa_volume_t ServerVolume(std::uint32_t level) {
  // The CD line's level is linear, as the samples scaled in software are.
  return pa_sw_volume_from_linear(std::min(level, kMixerLevelMax) / double{kMixerLevelMax});
}

struct ProplistDeleter {
  void operator()(pa_proplist* p) const { pa_proplist_free(p); }
};

}  // namespace

// Everything libpulse owns; each member is used only under the mainloop's lock.
struct PulseOutput::Loop {
  pa_threaded_mainloop* mainloop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  pa_time_event* timer = nullptr;  // ends the bounded waits of open()
  bool failed = false;
  std::string reason;
  std::uint32_t sinkInput = PA_INVALID_INDEX;
  bool paused = false;
  // The line as last asked for; sent once the stream exists.
  pa_cvolume volume{};
  bool muted = false;

  // The writer sleeps on its own condition, not in the main loop: a timer
  // armed for each sleep would wake the loop's thread once more per sleep.
  std::mutex sleepMutex;
  std::condition_variable sleeping;
  // Under sleepMutex: what the writer's sleep waits for.
  std::uint64_t news = 0;  // the server asked for more, the stream changed or wake()
  bool woken = false;
  std::uint64_t newsAtWrite = ~std::uint64_t{0};  // news when the last write left roomAfterWrite
  std::size_t roomAfterWrite = 0;                 // frames
  std::atomic<bool> gone{false};                  // the connection or the stream failed

  Loop() {
    pa_cvolume_reset(&volume, 2);
    mainloop = pa_threaded_mainloop_new();
  }
  ~Loop() {
    if (mainloop == nullptr) return;
    pa_threaded_mainloop_stop(mainloop);  // the loop thread is gone after this
    if (stream != nullptr) pa_stream_unref(stream);
    if (timer != nullptr) pa_threaded_mainloop_get_api(mainloop)->time_free(timer);
    if (context != nullptr) pa_context_unref(context);
    pa_threaded_mainloop_free(mainloop);
  }

  void lock() { pa_threaded_mainloop_lock(mainloop); }
  void unlock() { pa_threaded_mainloop_unlock(mainloop); }

  static void Signal(void* self) {
    auto* l = static_cast<Loop*>(self);
    pa_threaded_mainloop_signal(l->mainloop, 0);
    l->tellWriter(false);
  }
  static void ContextChanged(pa_context* c, void* self) {
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c))) static_cast<Loop*>(self)->gone.store(true);
    Signal(self);
  }
  static void StreamChanged(pa_stream* s, void* self) {
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) static_cast<Loop*>(self)->gone.store(true);
    Signal(self);
  }

  void tellWriter(bool wake) {
    std::lock_guard guard(sleepMutex);
    ++news;
    woken = woken || wake;
    sleeping.notify_all();
  }

  // Asks the server for a fresh reading, not waited for; between readings
  // the latency is interpolated by the clock.
  void askTiming() {
    if (pa_operation* op = pa_stream_update_timing_info(stream, nullptr, nullptr)) pa_operation_unref(op);
  }

  void noteFailure() {
    if (failed) return;
    const bool contextGone = context == nullptr || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context));
    const bool streamGone = stream != nullptr && !PA_STREAM_IS_GOOD(pa_stream_get_state(stream));
    if (!contextGone && !streamGone) return;
    failed = true;
    const int err = context != nullptr ? pa_context_errno(context) : PA_ERR_CONNECTIONREFUSED;
    reason = pa_strerror(err);
  }

  // Waits under the lock until `done` or the deadline; false on timeout.
  template <typename Done>
  bool waitUntil(pa_usec_t deadline, Done done) {
    while (!done()) {
      if (pa_rtclock_now() >= deadline) return false;
      if (timer == nullptr) {
        timer = pa_context_rttime_new(
            context, deadline,
            [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) { Signal(self); }, this);
      } else {
        pa_context_rttime_restart(context, timer, deadline);
      }
      pa_threaded_mainloop_wait(mainloop);
    }
    return true;
  }
};

PulseOutput::PulseOutput() : PulseOutput(Options{}) {}

PulseOutput::PulseOutput(Options options) : options_(std::move(options)), loop_(std::make_unique<Loop>()) {}

PulseOutput::~PulseOutput() { close(); }

void PulseOutput::close() {
  if (!loop_ || loop_->mainloop == nullptr || loop_->context == nullptr) return;
  loop_->lock();
  // Both only send a message; neither waits for the server.
  if (loop_->stream != nullptr) pa_stream_disconnect(loop_->stream);
  pa_context_disconnect(loop_->context);
  loop_->unlock();
}

std::string PulseOutput::name() const {
  return "sound server " + (options_.server.empty() ? std::string("(default)") : options_.server);
}

bool PulseOutput::open(std::string& error) {
  Loop& l = *loop_;
  if (l.mainloop == nullptr) {
    error = "cannot make a libpulse main loop";
    return false;
  }
  std::unique_ptr<pa_proplist, ProplistDeleter> props(pa_proplist_new());
  pa_proplist_sets(props.get(), PA_PROP_APPLICATION_NAME, kApplicationName);
  pa_proplist_sets(props.get(), PA_PROP_APPLICATION_ICON_NAME, kIconName);
  pa_proplist_sets(props.get(), PA_PROP_MEDIA_ROLE, "music");
  // Remember this program's CD volume apart from other music players'.
  pa_proplist_sets(props.get(), "module-stream-restore.id",
                   "sink-input-by-application-name:Orvex CD Player + Mixer");

  l.context =
      pa_context_new_with_proplist(pa_threaded_mainloop_get_api(l.mainloop), kApplicationName, props.get());
  if (l.context == nullptr) {
    error = "cannot make a libpulse context";
    return false;
  }
  pa_context_set_state_callback(l.context, &Loop::ContextChanged, &l);
  if (pa_context_connect(l.context, options_.server.empty() ? nullptr : options_.server.c_str(),
                         PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    error = pa_strerror(pa_context_errno(l.context));
    return false;
  }
  if (pa_threaded_mainloop_start(l.mainloop) < 0) {
    error = "cannot start the libpulse main loop";
    return false;
  }
  const pa_usec_t deadline =
      pa_rtclock_now() + static_cast<pa_usec_t>(options_.answerWithin.count()) * PA_USEC_PER_MSEC;
  l.lock();
  const bool connected = l.waitUntil(deadline, [&] {
    const pa_context_state_t s = pa_context_get_state(l.context);
    return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
  });
  if (!connected || pa_context_get_state(l.context) != PA_CONTEXT_READY) {
    error = connected ? pa_strerror(pa_context_errno(l.context)) : "the server did not answer";
    l.failed = true;
    l.unlock();
    return false;
  }

  const pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 2};
  pa_channel_map map;
  pa_channel_map_init_stereo(&map);
  std::unique_ptr<pa_proplist, ProplistDeleter> streamProps(pa_proplist_new());
  pa_proplist_sets(streamProps.get(), PA_PROP_MEDIA_NAME, "CD audio");
  l.stream = pa_stream_new_with_proplist(l.context, "CD audio", &spec, &map, streamProps.get());
  if (l.stream == nullptr) {
    error = pa_strerror(pa_context_errno(l.context));
    l.unlock();
    return false;
  }
  pa_stream_set_state_callback(l.stream, &Loop::StreamChanged, &l);
  pa_stream_set_write_callback(
      l.stream, [](pa_stream*, std::size_t, void* self) { Loop::Signal(self); }, &l);
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = BytesOf(options_.queue);
  attr.prebuf = BytesOf(options_.startAfter);
  attr.minreq = BytesOf(options_.request);
  attr.fragsize = static_cast<std::uint32_t>(-1);
  // No automatic timing updates: libpulse would ask up to ten times a second
  // and wake its loop for every answer; the writer asks once per wake-up.
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING |
                                                    (l.muted ? PA_STREAM_START_MUTED : PA_STREAM_START_UNMUTED));
  if (pa_stream_connect_playback(l.stream, nullptr, &attr, flags, &l.volume, nullptr) < 0) {
    error = pa_strerror(pa_context_errno(l.context));
    l.unlock();
    return false;
  }
  const bool ready = l.waitUntil(deadline, [&] {
    const pa_stream_state_t s = pa_stream_get_state(l.stream);
    return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s) || !PA_CONTEXT_IS_GOOD(pa_context_get_state(l.context));
  });
  if (!ready || pa_stream_get_state(l.stream) != PA_STREAM_READY) {
    error = ready ? pa_strerror(pa_context_errno(l.context)) : "the server did not set up the stream";
    l.failed = true;
    l.unlock();
    return false;
  }
  l.sinkInput = pa_stream_get_index(l.stream);
  l.askTiming();
  l.unlock();
  return true;
}

bool PulseOutput::usable() const {
  Loop& l = *loop_;
  if (l.stream == nullptr) return false;
  l.noteFailure();
  return !l.failed;
}

std::size_t PulseOutput::chunkFrames() const { return BytesOf(options_.request) / kFrameBytes; }

long PulseOutput::writableFrames() {
  Loop& l = *loop_;
  l.lock();
  long frames = -1;
  if (usable()) {
    const std::size_t bytes = pa_stream_writable_size(l.stream);
    frames = bytes == static_cast<std::size_t>(-1) ? -1 : static_cast<long>(bytes / kFrameBytes);
  }
  l.unlock();
  return frames;
}

long PulseOutput::write(const std::int16_t* samples, std::size_t frames) {
  Loop& l = *loop_;
  l.lock();
  long taken = -1;
  if (usable()) {
    const std::size_t room = pa_stream_writable_size(l.stream);
    const std::size_t bytes = std::min(frames * kFrameBytes, room / kFrameBytes * kFrameBytes);
    if (room == static_cast<std::size_t>(-1)) {
      taken = -1;
    } else if (bytes == 0) {
      taken = 0;
    } else if (pa_stream_write(l.stream, samples, bytes, nullptr, 0, PA_SEEK_RELATIVE) == 0) {
      taken = static_cast<long>(bytes / kFrameBytes);
    }
    if (taken >= 0) {
      // Read here, under the lock already held, so the sleep after a full
      // write need not take it again while the loop's thread sends the data.
      const std::size_t left = pa_stream_writable_size(l.stream);
      std::lock_guard guard(l.sleepMutex);
      l.newsAtWrite = l.news;
      l.roomAfterWrite = left == static_cast<std::size_t>(-1) ? 0 : left / kFrameBytes;
    }
  }
  l.unlock();
  return taken;
}

bool PulseOutput::waitWritable(std::size_t frames, std::chrono::milliseconds timeout) {
  Loop& l = *loop_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock sleep(l.sleepMutex);
  std::uint64_t seen = l.news;
  if (!l.woken && (l.newsAtWrite != seen || l.roomAfterWrite >= frames)) {
    // Not known to be short of room since the last write: look.
    sleep.unlock();
    l.lock();
    bool ready = !usable();
    if (!ready) {
      const std::size_t bytes = pa_stream_writable_size(l.stream);
      ready = bytes == static_cast<std::size_t>(-1) || bytes / kFrameBytes >= frames;
    }
    l.unlock();
    sleep.lock();
    if (ready) return !l.gone.load();
  }
  // Whatever the server's news, the caller looks at the room itself next.
  l.sleeping.wait_until(sleep, deadline, [&] { return l.woken || l.news != seen || l.gone.load(); });
  l.woken = false;
  return !l.gone.load();
}

void PulseOutput::wake() { loop_->tellWriter(true); }

bool PulseOutput::setPaused(bool paused) {
  Loop& l = *loop_;
  l.lock();
  const bool ok = usable();
  if (ok && paused != l.paused) {
    // Sent and not waited for: a frozen server never holds the writer up.
    if (pa_operation* op = pa_stream_cork(l.stream, paused ? 1 : 0, nullptr, nullptr)) pa_operation_unref(op);
    l.paused = paused;
    l.askTiming();
  }
  l.unlock();
  return ok;
}

void PulseOutput::sendUnwaited(StreamRequest request) {
  Loop& l = *loop_;
  l.lock();
  if (usable()) {
    if (pa_operation* op = request(l.stream, nullptr, nullptr)) pa_operation_unref(op);
    l.askTiming();  // the old reading no longer holds
  }
  l.unlock();
}

void PulseOutput::flush() { sendUnwaited(pa_stream_flush); }

void PulseOutput::playOut() { sendUnwaited(pa_stream_trigger); }

std::optional<std::int64_t> PulseOutput::latencyFrames(bool askAgain) {
  Loop& l = *loop_;
  l.lock();
  std::optional<std::int64_t> frames;
  pa_usec_t usec = 0;
  int negative = 0;
  if (usable()) {
    if (pa_stream_get_latency(l.stream, &usec, &negative) == 0) {
      frames = negative ? 0 : static_cast<std::int64_t>(usec * kRate / PA_USEC_PER_SEC);
    }
    if (askAgain) l.askTiming();
  }
  l.unlock();
  return frames;
}

std::optional<std::int64_t> PulseOutput::delayFrames() { return latencyFrames(true); }

std::optional<std::int64_t> PulseOutput::delayFramesNow() { return latencyFrames(false); }

bool PulseOutput::setLineVolume(std::uint32_t left, std::uint32_t right, bool muted) {
  Loop& l = *loop_;
  if (l.mainloop == nullptr) return false;
  l.lock();
  pa_cvolume volume{};
  volume.channels = 2;
  volume.values[0] = ServerVolume(left);
  volume.values[1] = ServerVolume(right);
  const bool volumeChanged = !pa_cvolume_equal(&volume, &l.volume);
  const bool muteChanged = muted != l.muted;
  l.volume = volume;
  l.muted = muted;
  if (l.sinkInput != PA_INVALID_INDEX && usable()) {
    if (volumeChanged) {
      if (pa_operation* op = pa_context_set_sink_input_volume(l.context, l.sinkInput, &l.volume, nullptr, nullptr))
        pa_operation_unref(op);
    }
    if (muteChanged) {
      if (pa_operation* op =
              pa_context_set_sink_input_mute(l.context, l.sinkInput, muted ? 1 : 0, nullptr, nullptr))
        pa_operation_unref(op);
    }
  }
  l.unlock();
  return true;
}

std::uint32_t PulseOutput::sinkInput() const {
  Loop& l = *loop_;
  l.lock();
  const std::uint32_t index = l.sinkInput;
  l.unlock();
  return index;
}

}  // namespace platform::cd_drive
