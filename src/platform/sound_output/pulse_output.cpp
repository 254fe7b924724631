// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/sound_output/pulse_output.h"

#include <poll.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/libraries/pulse.h"

namespace platform::sound_output {

using libraries::Pulse;

namespace {

constexpr const char* kApplicationName = "Orvex CD Player + Mixer";
constexpr const char* kIconName = "orvex-cd-mixer";
constexpr std::size_t kFrameBytes = 4;  // s16 stereo
constexpr int kPumpRounds = 4;          // enough for a request and its data to leave
// How old a timing reading may grow while playing goes on undisturbed: the
// clock interpolates in between, and an answer slower than the writer's
// write wakes it once.
constexpr pa_usec_t kTimingEvery = 2 * PA_USEC_PER_SEC;
// Past the time the room takes to play free: the server asks once the queue
// has played down, a block of the sink later.
constexpr pa_usec_t kAskedLate = 25 * PA_USEC_PER_MSEC;
// How long a new stream waits for the one before it on the connection to close.
constexpr pa_usec_t kEarlierStreamWait = 300 * PA_USEC_PER_MSEC;

std::uint32_t BytesOf(std::chrono::milliseconds ms) {
  return static_cast<std::uint32_t>(SoundOutput::kRate * static_cast<std::uint64_t>(ms.count()) / 1000) *
         kFrameBytes;
}

pa_volume_t ServerVolume(std::uint32_t level) {
  // The CD line's level is linear, as the samples scaled in software are.
  return Pulse().pa_sw_volume_from_linear(std::min(level, kLineLevelMax) / double{kLineLevelMax});
}

struct ProplistDeleter {
  void operator()(pa_proplist* p) const { Pulse().pa_proplist_free(p); }
};

}  // namespace

// The client at the server: libpulse's loop and context, each used only
// under `mutex`. The loop is run by the threads that wait (a writer, an
// open), not by a thread of its own: a loop thread would wake for every
// request the writer sends, and the two would then take turns at the lock.
class PulseConnection {
 public:
  PulseConnection() {
    // Without libpulse every open fails, as with no server.
    if (!libraries::PulseLibrary()) return;
    mainloop = Pulse().pa_mainloop_new();
    if (mainloop != nullptr) Pulse().pa_mainloop_set_poll_func(mainloop, &Poll, this);
  }
  ~PulseConnection() {
    if (mainloop == nullptr) return;
    for (pa_stream* stream : unanswered) Pulse().pa_stream_unref(stream);
    for (pa_stream* stream : leaving) Pulse().pa_stream_unref(stream);
    // Does not wait for the server: the socket is closed, and the server
    // drops what was left with it.
    if (context != nullptr) {
      Pulse().pa_context_disconnect(context);
      Pulse().pa_context_unref(context);
    }
    Pulse().pa_mainloop_free(mainloop);
  }
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  pa_mainloop* mainloop = nullptr;
  std::mutex mutex;                  // let go only while the loop sleeps in poll()
  pa_context* context = nullptr;     // the one new streams are made on; replaced once lost
  bool running = false;              // a thread is inside the loop (maybe asleep in poll())
  std::condition_variable ranRound;  // the thread inside ended a round, or left
  // Streams given up before the server answered their set-up (it is
  // frozen, or swamped): disconnected once it does, so that none stays
  // behind at the server, and until then no open asks it for another.
  std::vector<pa_stream*> unanswered;
  // The server is pipewire-pulse: there a long sink latency lengthens the
  // graph's quantum, and a mute is heard only a quantum later.
  bool pipeWire = false;
  // Streams closed whose end the server has not confirmed yet.
  std::vector<pa_stream*> leaving;
  int streams = 0;  // of the outputs made on it and not yet closed

  static int Poll(struct pollfd* fds, unsigned long count, int timeoutMs, void* self) {
    // A look that does not sleep keeps the lock: nothing is gained by letting go.
    if (timeoutMs == 0) return ::poll(fds, count, 0);
    auto* c = static_cast<PulseConnection*>(self);
    c->mutex.unlock();
    const int n = ::poll(fds, count, timeoutMs);
    c->mutex.lock();
    return n;
  }

  // Runs the loop until `done` or the deadline; false on timeout. The loop
  // is iterated by one thread at a time, whichever calls: while another is
  // inside (asleep in poll(), the lock let go), this one waits for its
  // rounds, and takes the loop over once it has left.
  template <typename Done>
  bool runUntil(std::unique_lock<std::mutex>& lock, pa_usec_t deadline, Done done) {
    bool roundAsked = false;
    while (!done()) {
      const pa_usec_t now = Pulse().pa_rtclock_now();
      if (now >= deadline) return false;
      if (running) {
        // One round at once, to send what this thread queued; asked for
        // again after each round, the two threads would spin.
        if (!std::exchange(roundAsked, true)) Pulse().pa_mainloop_wakeup(mainloop);
        ranRound.wait_for(lock, std::chrono::microseconds(deadline - now));
        continue;
      }
      running = true;
      const bool ran = Pulse().pa_mainloop_prepare(
                           mainloop, static_cast<int>(std::min<pa_usec_t>(deadline - now, 1u << 30))) >= 0 &&
                       Pulse().pa_mainloop_poll(mainloop) >= 0 && Pulse().pa_mainloop_dispatch(mainloop) >= 0;
      running = false;
      dropAnswered();
      ranRound.notify_all();
      if (!ran) return false;
    }
    return true;
  }

  // Sends what the calls queued and takes in what has come, without
  // waiting: the writer may sleep elsewhere next (paused, or on the ring).
  // While another thread sleeps in the loop, that thread is woken to send.
  void pump() {
    if (running) {
      Pulse().pa_mainloop_wakeup(mainloop);
      return;
    }
    running = true;
    for (int round = 0; round < kPumpRounds; ++round) {
      if (Pulse().pa_mainloop_iterate(mainloop, 0, nullptr) <= 0) break;
    }
    running = false;
    dropAnswered();
    ranRound.notify_all();
  }

  enum class Answer { Ready, Refused, Silent };
  // A ready context: the one there is, or a new one once it was lost (or
  // never made). Silent: the server took the connection, or had a stream to
  // set up, and has said nothing since.
  Answer connect(std::unique_lock<std::mutex>& lock, const std::string& server, pa_usec_t deadline,
                 std::string& error) {
    pump();  // a hang-up that came while no stream ran the loop
    if (!runUntil(lock, deadline, [&] { return unanswered.empty(); })) {
      error = "the server did not answer";
      return Answer::Silent;
    }
    if (context != nullptr && !PA_CONTEXT_IS_GOOD(Pulse().pa_context_get_state(context))) {
      Pulse().pa_context_unref(context);  // streams on it keep it until they go
      context = nullptr;
    }
    if (context == nullptr) {
      std::unique_ptr<pa_proplist, ProplistDeleter> props(Pulse().pa_proplist_new());
      Pulse().pa_proplist_sets(props.get(), PA_PROP_APPLICATION_NAME, kApplicationName);
      Pulse().pa_proplist_sets(props.get(), PA_PROP_APPLICATION_ICON_NAME, kIconName);
      Pulse().pa_proplist_sets(props.get(), PA_PROP_MEDIA_ROLE, "music");
      // Remember this program's CD volume apart from other music players'.
      Pulse().pa_proplist_sets(props.get(), "module-stream-restore.id",
                               "sink-input-by-application-name:Orvex CD Player + Mixer");
      context = Pulse().pa_context_new_with_proplist(Pulse().pa_mainloop_get_api(mainloop), kApplicationName,
                                                     props.get());
      if (context == nullptr) {
        error = "cannot make a libpulse context";
        return Answer::Refused;
      }
      if (Pulse().pa_context_connect(context, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN,
                                     nullptr) < 0) {
        error = Pulse().pa_strerror(Pulse().pa_context_errno(context));
        return Answer::Refused;
      }
    }
    const bool answered = runUntil(lock, deadline, [&] {
      const pa_context_state_t s = Pulse().pa_context_get_state(context);
      return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
    });
    if (!answered) {
      error = "the server did not answer";
      return Answer::Silent;
    }
    if (Pulse().pa_context_get_state(context) != PA_CONTEXT_READY) {
      error = Pulse().pa_strerror(Pulse().pa_context_errno(context));
      return Answer::Refused;
    }
    if (!serverKnown_) askServer(lock, deadline);
    return Answer::Ready;
  }

 private:
  bool serverKnown_ = false;

  void askServer(std::unique_lock<std::mutex>& lock, pa_usec_t deadline) {
    pa_operation* op = Pulse().pa_context_get_server_info(
        context,
        [](pa_context*, const pa_server_info* info, void* self) {
          auto* c = static_cast<PulseConnection*>(self);
          c->serverKnown_ = true;
          c->pipeWire = info != nullptr && info->server_name != nullptr &&
                        std::string_view(info->server_name).find("PipeWire") != std::string_view::npos;
        },
        this);
    if (op == nullptr) return;
    runUntil(lock, deadline, [&] { return Pulse().pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    if (Pulse().pa_operation_get_state(op) == PA_OPERATION_RUNNING) Pulse().pa_operation_cancel(op);
    Pulse().pa_operation_unref(op);
  }

  void dropAnswered() {
    std::erase_if(unanswered, [this](pa_stream* stream) {
      const pa_stream_state_t state = Pulse().pa_stream_get_state(stream);
      if (state == PA_STREAM_CREATING) return false;
      if (state == PA_STREAM_READY) {
        Pulse().pa_stream_disconnect(stream);
        leaving.push_back(Pulse().pa_stream_ref(stream));
      }
      Pulse().pa_stream_unref(stream);
      return true;
    });
    std::erase_if(leaving, [](pa_stream* stream) {
      if (PA_STREAM_IS_GOOD(Pulse().pa_stream_get_state(stream))) return false;
      Pulse().pa_stream_unref(stream);
      return true;
    });
  }
};

// This output's stream and its share of the connection, each member used
// only under the connection's mutex.
struct PulseOutput::Loop {
  explicit Loop(std::shared_ptr<PulseConnection> shared)
      : connection(std::move(shared)), mainloop(connection->mainloop), mutex(connection->mutex) {
    if (mainloop != nullptr) Pulse().pa_cvolume_reset(&volume, 2);
  }
  ~Loop() {
    std::lock_guard guard(mutex);  // another output's thread may be in the loop
    if (stream != nullptr) Pulse().pa_stream_unref(stream);
    if (context != nullptr) Pulse().pa_context_unref(context);
  }

  const std::shared_ptr<PulseConnection> connection;
  pa_mainloop* const mainloop;
  std::mutex& mutex;
  pa_context* context = nullptr;  // the connection's when the stream was made
  pa_stream* stream = nullptr;
  bool woken = false;
  std::condition_variable woke;  // wake(), or a request that changes the queue
  std::uint64_t queueChanges = 0;
  bool failed = false;
  bool silent = false;  // the open failed on a server that did not answer
  std::string reason;
  std::uint32_t sinkInput = PA_INVALID_INDEX;
  bool paused = false;
  // The line as last asked for; sent once the stream exists.
  pa_cvolume volume{};
  bool muted = false;

  template <typename Done>
  bool runUntil(std::unique_lock<std::mutex>& lock, pa_usec_t deadline, Done done) {
    return connection->runUntil(lock, deadline, done);
  }
  void pump() { connection->pump(); }

  void noteFailure() {
    if (failed) return;
    const bool contextGone = context == nullptr || !PA_CONTEXT_IS_GOOD(Pulse().pa_context_get_state(context));
    const bool streamGone = stream != nullptr && !PA_STREAM_IS_GOOD(Pulse().pa_stream_get_state(stream));
    if (!contextGone && !streamGone) return;
    failed = true;
    const int err = context != nullptr ? Pulse().pa_context_errno(context) : PA_ERR_CONNECTIONREFUSED;
    reason = Pulse().pa_strerror(err);
  }
  bool failedNow() {
    noteFailure();
    return failed;
  }

  // Asks the server for a fresh reading, not waited for; between readings
  // libpulse interpolates the latency by the clock.
  void askTiming() {
    std::erase_if(timingAnswers, [](pa_operation* op) {
      if (Pulse().pa_operation_get_state(op) == PA_OPERATION_RUNNING) return false;
      Pulse().pa_operation_unref(op);
      return true;
    });
    if (pa_operation* op = Pulse().pa_stream_update_timing_info(stream, &TimingAnswered, this)) {
      timingAnswers.push_back(op);
      ++timingAsked;
    }
    timingAskedAt = Pulse().pa_rtclock_now();
  }
  static void TimingAnswered(pa_stream* stream, int, void* self) {
    auto* l = static_cast<Loop*>(self);
    --l->timingAsked;
    const pa_timing_info* timing = Pulse().pa_stream_get_timing_info(stream);
    l->steady = timing != nullptr && timing->playing;
  }
  // Started, run dry, moved or suspended: libpulse's clock follows each as
  // it reads it, and a new reading sets it right.
  static void Unsteady(pa_stream*, void* self) {
    auto* l = static_cast<Loop*>(self);
    l->steady = false;
    l->askTiming();
  }
  pa_usec_t timingAskedAt = 0;
  int timingAsked = 0;                       // answers still to come
  std::vector<pa_operation*> timingAnswers;  // their operations, each answer a call to this
  // A reading says the server plays the stream, and nothing since has said
  // otherwise: what the server sends may then wait to be read.
  bool steady = false;

  // After a cork, flush or trigger: the old reading no longer holds, and the
  // room comes at another time than a sleeping writer expects.
  void queueChanged() {
    steady = false;
    askTiming();
    pump();
    ++queueChanges;
    woke.notify_all();
  }

  // Until the server has played `frames` more of the queue, all it sends is
  // the release of each memory block it played (three a second), and being
  // woken by each would be for nothing: sleep through the time the room
  // takes, then take all of it in at once. A timing answer is taken first, as
  // it comes: libpulse dates it by when it is read.
  void sleepUntilRoomIsDue(std::unique_lock<std::mutex>& lock, std::size_t frames, pa_usec_t deadline) {
    runUntil(lock, deadline, [&] { return timingAsked <= 0 || woken || failedNow(); });
    // Only while steady: read a second late, a start or an underrun would
    // put the position a second off.
    if (!steady) return;
    const std::size_t bytes = Pulse().pa_stream_writable_size(stream);
    if (paused || woken || bytes == static_cast<std::size_t>(-1) || bytes / kFrameBytes >= frames) return;
    const pa_usec_t now = Pulse().pa_rtclock_now();
    const pa_usec_t due = now + (frames - bytes / kFrameBytes) * PA_USEC_PER_SEC / SoundOutput::kRate + kAskedLate;
    const std::uint64_t changes = queueChanges;
    const auto wokenOrChanged = [&] { return woken || queueChanges != changes; };
    // A server that takes the sound through the socket (pipewire-pulse) lets
    // it fill while it is slow, and what libpulse holds back, a volume change
    // behind the sound, goes out only as the loop sees the socket drain: the
    // sleep is in the loop until all is sent.
    const pa_usec_t until = std::min(due, deadline);
    runUntil(lock, until,
             [&] { return wokenOrChanged() || context == nullptr || !Pulse().pa_context_is_pending(context); });
    const pa_usec_t after = Pulse().pa_rtclock_now();
    woke.wait_for(lock, std::chrono::microseconds(until - std::min(after, until)), wokenOrChanged);
    // A reading due is asked for now, so that its answer comes while the
    // writer writes, and is there to be taken without a sleep of its own.
    if (Pulse().pa_rtclock_now() - timingAskedAt >= kTimingEvery) askTiming();
    pump();  // what came meanwhile, even when the deadline has passed
  }
};

std::shared_ptr<PulseConnection> PulseOutput::NewConnection() { return std::make_shared<PulseConnection>(); }

PulseOutput::PulseOutput() : PulseOutput(Options{}) {}

PulseOutput::PulseOutput(Options options) : PulseOutput(std::move(options), NewConnection()) {}

PulseOutput::PulseOutput(Options options, std::shared_ptr<PulseConnection> connection)
    : options_(std::move(options)), loop_(std::make_unique<Loop>(std::move(connection))) {}

PulseOutput::~PulseOutput() { close(); }

void PulseOutput::close() {
  Loop& l = *loop_;
  if (l.mainloop == nullptr || l.stream == nullptr) return;
  std::lock_guard guard(l.mutex);
  // The connection outlives this output: nothing it answers later may call it.
  const libraries::PulseApi& pa = Pulse();
  for (const auto set : {pa.pa_stream_set_started_callback, pa.pa_stream_set_underflow_callback,
                         pa.pa_stream_set_moved_callback, pa.pa_stream_set_suspended_callback})
    set(l.stream, nullptr, nullptr);
  for (pa_operation* op : l.timingAnswers) {
    if (Pulse().pa_operation_get_state(op) == PA_OPERATION_RUNNING) Pulse().pa_operation_cancel(op);
    Pulse().pa_operation_unref(op);
  }
  l.timingAnswers.clear();
  // Not waited for: the server drops the stream, and what it still had
  // queued, when the request reaches it.
  const pa_stream_state_t state = Pulse().pa_stream_get_state(l.stream);
  if (state == PA_STREAM_READY && Pulse().pa_stream_disconnect(l.stream) == 0)
    l.connection->leaving.push_back(Pulse().pa_stream_ref(l.stream));
  if (state == PA_STREAM_CREATING) l.connection->unanswered.push_back(Pulse().pa_stream_ref(l.stream));
  Pulse().pa_stream_unref(l.stream);
  l.stream = nullptr;
  --l.connection->streams;
  l.pump();                             // sent now: no stream may run the loop for a while
  l.connection->ranRound.notify_all();  // an open may be waiting for this one to go
}

std::string PulseOutput::name() const {
  return "sound server " + (options_.server.empty() ? std::string("(default)") : options_.server);
}

bool PulseOutput::open(std::string& error) {
  Loop& l = *loop_;
  if (l.mainloop == nullptr) {
    error = libraries::PulseLibrary() ? "cannot make a libpulse main loop" : libraries::PulseLibrary().error();
    return false;
  }
  std::unique_lock lock(l.mutex);
  const pa_usec_t deadline =
      Pulse().pa_rtclock_now() + static_cast<pa_usec_t>(options_.answerWithin.count()) * PA_USEC_PER_MSEC;
  const PulseConnection::Answer answer = l.connection->connect(lock, options_.server, deadline, error);
  if (answer != PulseConnection::Answer::Ready) {
    l.silent = answer == PulseConnection::Answer::Silent;
    l.failed = true;
    return false;
  }
  l.context = Pulse().pa_context_ref(l.connection->context);
  // One stream at a time: the one before (a seek, a track change) is gone
  // at the server first, or the end of what it had queued would be heard
  // over this one's start. Its writer closes it as soon as it wakes; one
  // slower than that, or a server that does not confirm, is not waited for.
  const pa_usec_t closedBy = std::min(deadline, Pulse().pa_rtclock_now() + kEarlierStreamWait);
  l.runUntil(lock, closedBy, [&] { return l.connection->streams == 0 && l.connection->leaving.empty(); });

  const pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 2};
  pa_channel_map map;
  Pulse().pa_channel_map_init_stereo(&map);
  std::unique_ptr<pa_proplist, ProplistDeleter> streamProps(Pulse().pa_proplist_new());
  Pulse().pa_proplist_sets(streamProps.get(), PA_PROP_MEDIA_NAME, "CD audio");
  l.stream = Pulse().pa_stream_new_with_proplist(l.context, "CD audio", &spec, &map, streamProps.get());
  if (l.stream == nullptr) {
    error = Pulse().pa_strerror(Pulse().pa_context_errno(l.context));
    return false;
  }
  ++l.connection->streams;
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = BytesOf(options_.queue);
  attr.prebuf = BytesOf(options_.startAfter);
  // PulseAudio asks the sink for tlength - 2 minreq (pipewire-pulse the
  // same, within its quantum). A request of half the queue or more asks for
  // none, and the sink then runs at its shortest latency, the server waking
  // thousands of times a second while it plays.
  // On pipewire-pulse the server's share is small either way (measured), and
  // a long latency there delays the stream's mute: the request alone asks.
  attr.minreq = l.connection->pipeWire
                    ? BytesOf(options_.request)
                    : BytesOf((options_.queue - std::min(options_.sinkLatency, options_.queue)) / 2);
  attr.fragsize = static_cast<std::uint32_t>(-1);
  // No automatic timing updates: libpulse would ask up to ten times a second
  // and wake for every answer; the writer asks once per wake-up.
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING |
                                                    (l.muted ? PA_STREAM_START_MUTED : PA_STREAM_START_UNMUTED));
  const libraries::PulseApi& pa = Pulse();
  for (const auto set : {pa.pa_stream_set_started_callback, pa.pa_stream_set_underflow_callback,
                         pa.pa_stream_set_moved_callback, pa.pa_stream_set_suspended_callback})
    set(l.stream, &Loop::Unsteady, &l);
  if (Pulse().pa_stream_connect_playback(l.stream, nullptr, &attr, flags, &l.volume, nullptr) < 0) {
    error = Pulse().pa_strerror(Pulse().pa_context_errno(l.context));
    return false;
  }
  const bool ready = l.runUntil(lock, deadline, [&] {
    const pa_stream_state_t s = Pulse().pa_stream_get_state(l.stream);
    return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s) ||
           !PA_CONTEXT_IS_GOOD(Pulse().pa_context_get_state(l.context));
  });
  if (!ready || Pulse().pa_stream_get_state(l.stream) != PA_STREAM_READY) {
    error = ready ? Pulse().pa_strerror(Pulse().pa_context_errno(l.context))
                  : "the server did not answer the stream's set-up";
    l.silent = !ready;
    l.failed = true;
    return false;
  }
  l.sinkInput = Pulse().pa_stream_get_index(l.stream);
  l.askTiming();
  // The first reading is waited for: without one the delay is unknown, and
  // the writer would count what it wrote first as heard, the position then
  // a whole queue ahead.
  l.runUntil(lock, deadline, [&] { return Pulse().pa_stream_get_timing_info(l.stream) != nullptr || !usable(); });
  return true;
}

bool PulseOutput::serverSilent() const {
  Loop& l = *loop_;
  if (l.mainloop == nullptr) return false;
  std::lock_guard guard(l.mutex);
  return l.silent;
}

bool PulseOutput::usable() const {
  Loop& l = *loop_;
  return l.stream != nullptr && !l.failedNow();
}

std::size_t PulseOutput::chunkFrames() const { return BytesOf(options_.request) / kFrameBytes; }

long PulseOutput::writableFrames() {
  Loop& l = *loop_;
  std::lock_guard guard(l.mutex);
  if (!usable()) return -1;
  const std::size_t bytes = Pulse().pa_stream_writable_size(l.stream);
  return bytes == static_cast<std::size_t>(-1) ? -1 : static_cast<long>(bytes / kFrameBytes);
}

long PulseOutput::write(const std::int16_t* samples, std::size_t frames) {
  Loop& l = *loop_;
  std::lock_guard guard(l.mutex);
  if (!usable()) return -1;
  const std::size_t room = Pulse().pa_stream_writable_size(l.stream);
  if (room == static_cast<std::size_t>(-1)) return -1;
  const std::size_t bytes = std::min(frames * kFrameBytes, room / kFrameBytes * kFrameBytes);
  if (bytes == 0) return 0;
  if (Pulse().pa_stream_write(l.stream, samples, bytes, nullptr, 0, PA_SEEK_RELATIVE) != 0) return -1;
  l.pump();
  return static_cast<long>(bytes / kFrameBytes);
}

bool PulseOutput::waitWritable(std::size_t frames, std::chrono::milliseconds timeout) {
  Loop& l = *loop_;
  std::unique_lock lock(l.mutex);
  const pa_usec_t deadline = Pulse().pa_rtclock_now() + static_cast<pa_usec_t>(timeout.count()) * PA_USEC_PER_MSEC;
  if (usable()) l.sleepUntilRoomIsDue(lock, frames, deadline);
  l.runUntil(lock, deadline, [&] {
    if (l.woken || !usable()) return true;
    const std::size_t bytes = Pulse().pa_stream_writable_size(l.stream);
    return bytes == static_cast<std::size_t>(-1) || bytes / kFrameBytes >= frames;
  });
  l.woken = false;
  return usable();
}

void PulseOutput::wake() {
  Loop& l = *loop_;
  if (l.mainloop == nullptr) return;
  // Under the lock: the writer either sees the flag before it sleeps, or is
  // in poll() already and the wake-up ends it.
  std::lock_guard guard(l.mutex);
  l.woken = true;
  Pulse().pa_mainloop_wakeup(l.mainloop);
  l.woke.notify_all();
}

bool PulseOutput::setPaused(bool paused) {
  Loop& l = *loop_;
  std::lock_guard guard(l.mutex);
  const bool ok = usable();
  if (ok && paused != l.paused) {
    // Sent and not waited for: a frozen server never holds the writer up.
    if (pa_operation* op = Pulse().pa_stream_cork(l.stream, paused ? 1 : 0, nullptr, nullptr))
      Pulse().pa_operation_unref(op);
    l.paused = paused;
    l.queueChanged();
  }
  return ok;
}

void PulseOutput::sendUnwaited(StreamRequest request) {
  Loop& l = *loop_;
  std::lock_guard guard(l.mutex);
  if (!usable()) return;
  if (pa_operation* op = request(l.stream, nullptr, nullptr)) Pulse().pa_operation_unref(op);
  l.queueChanged();
}

void PulseOutput::flush() { sendUnwaited(Pulse().pa_stream_flush); }

void PulseOutput::playOut() { sendUnwaited(Pulse().pa_stream_trigger); }

std::optional<std::int64_t> PulseOutput::latencyFrames(bool askAgain) {
  Loop& l = *loop_;
  std::lock_guard guard(l.mutex);
  if (!usable()) return std::nullopt;
  std::optional<std::int64_t> frames;
  pa_usec_t usec = 0;
  int negative = 0;
  if (Pulse().pa_stream_get_latency(l.stream, &usec, &negative) == 0) {
    frames = negative ? 0 : static_cast<std::int64_t>(usec * kRate / PA_USEC_PER_SEC);
  }
  if (askAgain && Pulse().pa_rtclock_now() - l.timingAskedAt >= kTimingEvery) {
    l.askTiming();
    l.pump();
  }
  return frames;
}

std::optional<std::int64_t> PulseOutput::delayFrames() { return latencyFrames(true); }

std::optional<std::int64_t> PulseOutput::delayFramesNow() { return latencyFrames(false); }

bool PulseOutput::setLineVolume(std::uint32_t left, std::uint32_t right, bool muted) {
  Loop& l = *loop_;
  if (l.mainloop == nullptr) return false;
  std::lock_guard guard(l.mutex);
  pa_cvolume volume{};
  volume.channels = 2;
  volume.values[0] = ServerVolume(left);
  volume.values[1] = ServerVolume(right);
  const bool volumeChanged = !Pulse().pa_cvolume_equal(&volume, &l.volume);
  const bool muteChanged = muted != l.muted;
  l.volume = volume;
  l.muted = muted;
  if (l.sinkInput != PA_INVALID_INDEX && usable()) {
    if (volumeChanged) {
      if (pa_operation* op =
              Pulse().pa_context_set_sink_input_volume(l.context, l.sinkInput, &l.volume, nullptr, nullptr))
        Pulse().pa_operation_unref(op);
    }
    if (muteChanged) {
      if (pa_operation* op =
              Pulse().pa_context_set_sink_input_mute(l.context, l.sinkInput, muted ? 1 : 0, nullptr, nullptr))
        Pulse().pa_operation_unref(op);
    }
    l.pump();
  }
  return true;
}

std::uint32_t PulseOutput::sinkInput() const {
  Loop& l = *loop_;
  std::lock_guard guard(l.mutex);
  return l.sinkInput;
}

}  // namespace platform::sound_output
