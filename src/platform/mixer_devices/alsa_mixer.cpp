// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/mixer_devices/alsa_mixer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/alsa_errors.h"
#include "platform/disc/c_handles.h"
#include "platform/libraries/asound.h"
#include "platform/mixer/mixer_api.h"
#include "platform/playback/software_cd_line.h"

namespace platform::mixer_devices {
namespace {

using alsa::ChannelLevels;
using libraries::Asound;
using playback::SoftwareCdLine;
// Offers ALSA simple-mixer elements as mixer lines and controls, with reads and writes that do not
// wait for the sound server. Open loads the mixer, build creates the lines and registers their
// ALSA controls with the worker, and start takes the first readings and launches the thread, in
// that order. From then on getValues and setValues only exchange values with the worker under its
// mutex, while its thread makes the ALSA calls. When no ALSA element serves the CD line, its
// controls go to SoftwareCdLine instead.
static_assert(sound_output::kLineLevelMax == kMixerLevelMax, "the software CD line counts as the mixer does");

constexpr std::size_t kShortNameMax = 15;  // szShortName holds 16 bytes with its NUL

// Channels of an element as the mixer API sees them: left, right. A mono
// element shows its one channel as both.
std::array<snd_mixer_selem_channel_id_t, 2> PlaybackChannels(snd_mixer_elem_t* element) {
  if (Asound().snd_mixer_selem_is_playback_mono(element)) return {SND_MIXER_SCHN_MONO, SND_MIXER_SCHN_MONO};
  const bool right = Asound().snd_mixer_selem_has_playback_channel(element, SND_MIXER_SCHN_FRONT_RIGHT);
  return {SND_MIXER_SCHN_FRONT_LEFT, right ? SND_MIXER_SCHN_FRONT_RIGHT : SND_MIXER_SCHN_FRONT_LEFT};
}

bool ValidChannelCount(std::size_t count) { return count == 1 || count == 2; }

using Values = std::array<std::uint32_t, 2>;  // left, right, as the mixer API reads them

// How long closing waits for a write to a frozen server before leaving it to finish alone.
constexpr auto kCloseWait = std::chrono::milliseconds(200);

}  // namespace

// Owns the ALSA mixer and the thread that uses it. AlsaMixer and that thread share it, so it
// outlives AlsaMixer when a blocked ALSA call outlasts close.
struct AlsaMixer::Worker : std::enable_shared_from_this<Worker> {
  struct Entry {
    Kind kind = Kind::Volume;
    snd_mixer_elem_t* element = nullptr;
    bool mono = false;
    std::array<alsa::ChannelMemory, 2> memory;  // the worker's own
    // Guarded by `mutex`:
    std::optional<Values> shown;    // what a read answers; empty until the device said
    // A new write replaces one still waiting: levels 100, 200 and 300 set during one slow ALSA
    // call end in a single write of 300.
    std::optional<Values> pending;  // the latest write not yet made
  };

  // Nonblocking, because run reads the counter on each pass, also when the device and not a poke
  // ended the poll.
  explicit Worker(MixerPtr m) : mixer(std::move(m)), wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Worker() {
    if (thread.joinable()) thread.join();
  }

  MixerPtr mixer;
  std::map<std::uint32_t, Entry> entries;  // by control id: the ALSA elements' controls only
  disc::UniqueFd wake;                     // eventfd: writes are waiting, or stop

  // Guards shown and pending of each entry, listener, stop and finished. It is not held across an
  // ALSA call, so getValues and setValues do not wait for a slow device.
  std::mutex mutex;
  std::condition_variable finishedChanged;
  ChangeListener listener;
  bool stop = false;
  bool finished = false;
  std::thread thread;

  // To be called before start: run walks the map without the lock, and getValues expects to find
  // its control there.
  void add(std::uint32_t controlId, Kind kind, snd_mixer_elem_t* element) {
    Entry& entry = entries[controlId];
    entry.kind = kind;
    entry.element = element;
    entry.mono = Asound().snd_mixer_selem_is_playback_mono(element);
  }

  void start() {
    // Needs no lock, as the thread does not exist yet. A control that cannot be read stays empty,
    // and getValues answers MMSYSERR_ERROR until a write or a device change fills it.
    for (auto& [id, entry] : entries) entry.shown = readDevice(entry);
    // The thread's own shared_ptr keeps the worker alive while run executes, also after a detach.
    thread = std::thread([self = shared_from_this()] { self->run(); });
  }

  // Raises the eventfd counter, which ends the poll in run. Several pokes may merge into one
  // wake-up; that is enough, since makeWrites collects every waiting write.
  void poke() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake.get(), &one, sizeof one);
  }

  // Asks the thread to make the last writes and end; waits a little, then leaves it alone.
  void close() {
    std::unique_lock lock(mutex);
    stop = true;
    // Cleared under the lock, so a pass that has not copied the listener yet tells nobody.
    listener = nullptr;
    poke();
    // The wait releases the mutex, which the thread needs to collect the last writes and to set
    // finished.
    if (finishedChanged.wait_for(lock, kCloseWait, [this] { return finished; })) {
      lock.unlock();
      thread.join();
    } else {
      thread.detach();  // it holds the last reference and closes the mixer when the server answers
    }
  }

  // One failed call voids the whole reading, so a half-filled pair does not reach shown.
  static std::optional<Values> readDevice(Entry& entry) {
    const auto channels = PlaybackChannels(entry.element);
    Values values{};
    if (entry.kind == Kind::Switch) {
      for (std::size_t i = 0; i < 2; ++i) {
        int on = 0;
        if (Asound().snd_mixer_selem_get_playback_switch(entry.element, channels[i], &on) < 0) return std::nullopt;
        values[i] = on ? 0 : 1;  // mute is the switch turned off
      }
      return values;
    }
    long minimum = 0, maximum = 0;
    if (Asound().snd_mixer_selem_get_playback_volume_range(entry.element, &minimum, &maximum) < 0)
      return std::nullopt;
    for (std::size_t i = 0; i < 2; ++i) {
      long raw = 0;
      if (Asound().snd_mixer_selem_get_playback_volume(entry.element, channels[i], &raw) < 0) return std::nullopt;
      // Going through the channel's memory makes the echo of a write compare equal to shown in
      // tellChanges, although the raw steps are coarser.
      values[i] = entry.memory[i].read(raw, minimum, maximum);
    }
    return values;
  }

  static void writeDevice(Entry& entry, const Values& values) {
    const auto channels = PlaybackChannels(entry.element);
    if (entry.kind == Kind::Switch) {
      if (entry.mono || values[0] == values[1]) {
        // The call for all channels also reaches those beyond the front pair. A muted value of 1
        // turns the switch off, hence the inversion.
        Asound().snd_mixer_selem_set_playback_switch_all(entry.element, values[0] != 0 ? 0 : 1);
      } else {
        for (std::size_t i = 0; i < 2; ++i)
          Asound().snd_mixer_selem_set_playback_switch(entry.element, channels[i], values[i] != 0 ? 0 : 1);
      }
      return;
    }
    long minimum = 0, maximum = 0;
    if (Asound().snd_mixer_selem_get_playback_volume_range(entry.element, &minimum, &maximum) < 0) return;
    int rc = 0;
    if (entry.mono || values[0] == values[1]) {
      rc = Asound().snd_mixer_selem_set_playback_volume_all(entry.element,
                                                            alsa::LevelToRaw(values[0], minimum, maximum));
    } else {
      // Stops at the first failure; the negative rc then makes both channels forget their
      // remembered levels below.
      for (std::size_t i = 0; i < 2 && rc >= 0; ++i)
        rc = Asound().snd_mixer_selem_set_playback_volume(entry.element, channels[i],
                                                          alsa::LevelToRaw(values[i], minimum, maximum));
    }
    // Remember the raw value each channel holds now: the element may have
    // rounded what it was given to its own steps.
    for (std::size_t i = 0; i < 2; ++i) {
      long raw = 0;
      if (rc >= 0 && Asound().snd_mixer_selem_get_playback_volume(entry.element, channels[i], &raw) >= 0)
        entry.memory[i].remember(values[i], raw);
      else
        entry.memory[i].forget();
    }
  }

  void run() {
    bool deviceGone = false;  // its descriptors hang up: poll only the wake-up
    std::vector<pollfd> fds;
    for (;;) {
      const int count = deviceGone ? 0 : std::max(0, Asound().snd_mixer_poll_descriptors_count(mixer.get()));
      fds.assign(1 + static_cast<std::size_t>(count), pollfd{});
      // Slot 0 is the wake-up and the ALSA descriptors follow it, hence the fds.data() + 1 in the
      // calls around the poll.
      fds[0] = {wake.get(), POLLIN, 0};
      if (count > 0)
        Asound().snd_mixer_poll_descriptors(mixer.get(), fds.data() + 1, static_cast<unsigned>(count));
      if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
      std::uint64_t drained = 0;
      // Drained before makeWrites looks: a write that comes later raises the counter again and the
      // next poll returns at once. Draining afterwards could swallow that wake-up.
      [[maybe_unused]] const ssize_t n = ::read(wake.get(), &drained, sizeof drained);

      bool deviceSpoke = false;
      if (count > 0) {
        unsigned short revents = 0;
        Asound().snd_mixer_poll_descriptors_revents(mixer.get(), fds.data() + 1, static_cast<unsigned>(count),
                                                    &revents);
        // A descriptor that has hung up makes poll return at once each time, so keeping it in the
        // set would spin the thread.
        if (revents & (POLLERR | POLLHUP | POLLNVAL)) deviceGone = true;
        if (revents & POLLIN) deviceSpoke = Asound().snd_mixer_handle_events(mixer.get()) >= 0;
      }
      const bool stopping = makeWrites();
      if (stopping) break;
      if (deviceSpoke) tellChanges();
    }
    std::lock_guard lock(mutex);
    finished = true;
    finishedChanged.notify_all();
  }

  // Makes the writes handed over since the last pass; true once asked to stop.
  bool makeWrites() {
    std::vector<std::pair<Entry*, Values>> writes;
    bool stopping = false;
    {
      std::lock_guard lock(mutex);
      // Read under the same lock that collects the writes, so whatever was set before the stop is
      // in this last batch.
      stopping = stop;
      for (auto& [id, entry] : entries)
        if (entry.pending) writes.emplace_back(&entry, *std::exchange(entry.pending, std::nullopt));
    }
    // Done outside the lock, as these calls can block. The pointers stay valid because the map no
    // longer changes once the thread runs.
    for (auto& [entry, values] : writes) writeDevice(*entry, values);
    return stopping;
  }

  // Levels set by others: what the device holds now and differs from what
  // reads answered. A write still waiting wins over what the device says.
  void tellChanges() {
    std::vector<std::uint32_t> changed;
    ChangeListener tell;
    for (auto& [id, entry] : entries) {
      const std::optional<Values> now = readDevice(entry);
      if (!now) continue;
      std::lock_guard lock(mutex);
      // Checked after the read and under the lock: a setValues that came in meanwhile makes the
      // value just read out of date.
      if (entry.pending || entry.shown == now) continue;
      entry.shown = now;
      changed.push_back(id);
    }
    {
      std::lock_guard lock(mutex);
      tell = listener;
    }
    // Called without the mutex, so a listener may call getValues or setValues, which take it,
    // without a deadlock.
    if (tell)
      for (std::uint32_t id : changed) tell(id);
  }
};

AlsaMixer::AlsaMixer(MixerPtr mixer) : worker_(std::make_shared<Worker>(std::move(mixer))) {}

AlsaMixer::~AlsaMixer() {
  // The thread exists only once start has run. Without one, close would wait for a finish that
  // cannot come and then detach a thread that was never started.
  if (worker_->thread.joinable()) worker_->close();
}

void AlsaMixer::setChangeListener(ChangeListener listener) {
  std::lock_guard lock(worker_->mutex);
  // The worker's thread calls the listener for ALSA controls only; the software CD controls have
  // no entry there.
  worker_->listener = std::move(listener);
}

void AlsaMixer::MixerCloser::operator()(snd_mixer_t* mixer) const { Asound().snd_mixer_close(mixer); }

std::unique_ptr<AlsaMixer> AlsaMixer::Open(const std::string& device, std::string& error) {
  error.clear();
  // Without alsa-lib the mixer is refused as a missing device is.
  if (!libraries::AsoundLibrary()) {
    error = "cannot open the ALSA mixer \"" + device + "\" (" + libraries::AsoundLibrary().error() + ")";
    return nullptr;
  }
  const AlsaErrorsKept alsaErrors;
  const auto fail = [&](const char* step, int rc) {
    error = "cannot open the ALSA mixer \"" + device + "\" (" + step + ": " +
            alsaErrors.explain(Asound().snd_strerror(rc)) + ")";
    return nullptr;
  };
  snd_mixer_t* raw = nullptr;
  int rc = Asound().snd_mixer_open(&raw, 0);
  if (rc < 0) return fail("snd_mixer_open", rc);
  // Owned from here on, so each failing step below closes the mixer as it returns.
  MixerPtr mixer(raw);
  if ((rc = Asound().snd_mixer_attach(mixer.get(), device.c_str())) < 0) return fail("attach", rc);
  if ((rc = Asound().snd_mixer_selem_register(mixer.get(), nullptr, nullptr)) < 0) return fail("register", rc);
  if ((rc = Asound().snd_mixer_load(mixer.get())) < 0) return fail("load", rc);
  std::unique_ptr<AlsaMixer> result(new AlsaMixer(std::move(mixer)));
  // The elements exist only after the load, and start reads only the controls that build has
  // added.
  result->build();
  result->worker_->start();
  return result;
}

void AlsaMixer::build() {
  // Index 0 of each name; a card's second "Mic" and the like stay unused.
  std::map<std::string, snd_mixer_elem_t*> playback;  // elements with a playback volume or switch
  std::vector<std::string> names;
  for (snd_mixer_elem_t* e = Asound().snd_mixer_first_elem(worker_->mixer.get()); e != nullptr;
       e = Asound().snd_mixer_elem_next(e)) {
    if (!Asound().snd_mixer_selem_is_active(e) || Asound().snd_mixer_selem_get_index(e) != 0) continue;
    if (!Asound().snd_mixer_selem_has_playback_volume(e) && !Asound().snd_mixer_selem_has_playback_switch(e))
      continue;
    std::string name = Asound().snd_mixer_selem_get_name(e);
    // The first element of a name wins. Each entry in names is also a key of the map, so
    // playback.at below finds it.
    if (playback.emplace(name, e).second) names.push_back(name);
  }

  const std::vector<alsa::Assignment> assigned = alsa::AssignLineElements(names);
  // Walks the whole table and not just the assigned lines, so that a CD line without an element is
  // noticed.
  for (const alsa::LineCandidates& candidates : alsa::LineTable()) {
    const std::uint32_t type = candidates.componentType;
    auto it = std::find_if(assigned.begin(), assigned.end(),
                           [&](const alsa::Assignment& a) { return a.componentType == type; });
    if (it == assigned.end()) {
      if (type == MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC) {
        Line& line = addLine(type, "", 2, "CD", "CD Audio");
        addControl(line, MIXERCONTROL_CONTROLTYPE_VOLUME, Kind::SoftwareVolume, nullptr, "CD Audio Volume");
        addControl(line, MIXERCONTROL_CONTROLTYPE_MUTE, Kind::SoftwareMute, nullptr, "CD Audio Mute");
      }
      continue;
    }
    snd_mixer_elem_t* element = playback.at(it->element);
    const std::uint32_t channels = Asound().snd_mixer_selem_is_playback_mono(element) ? 1 : 2;
    Line& line = addLine(type, it->element, channels, it->element, it->element);
    if (Asound().snd_mixer_selem_has_playback_volume(element))
      addControl(line, MIXERCONTROL_CONTROLTYPE_VOLUME, Kind::Volume, element, it->element + " Volume");
    if (Asound().snd_mixer_selem_has_playback_switch(element))
      addControl(line, MIXERCONTROL_CONTROLTYPE_MUTE, Kind::Switch, element, it->element + " Mute");
    if (type != MIXERLINE_COMPONENTTYPE_DST_SPEAKERS) continue;

    // Elements with only a switch are left out before the names are ranked. If "Bass" has no
    // volume but "Tone Control - Bass" has one, the second is chosen instead of the search ending
    // at the first.
    std::vector<std::string> withVolume;
    for (const std::string& name : names)
      if (Asound().snd_mixer_selem_has_playback_volume(playback.at(name))) withVolume.push_back(name);
    if (auto bass = alsa::FindElement(withVolume, alsa::BassNames()))
      addControl(line, MIXERCONTROL_CONTROLTYPE_BASS, Kind::Volume, playback.at(*bass), *bass);
    if (auto treble = alsa::FindElement(withVolume, alsa::TrebleNames()))
      addControl(line, MIXERCONTROL_CONTROLTYPE_TREBLE, Kind::Volume, playback.at(*treble), *treble);
  }
}

AlsaMixer::Line& AlsaMixer::addLine(std::uint32_t componentType, const std::string& element,
                                    std::uint32_t channels, const std::string& shortName, std::string name) {
  mixer::MixerLine description;
  description.componentType = componentType;
  description.channels = channels;
  description.shortName = shortName.substr(0, kShortNameMax);
  description.name = std::move(name);
  return MixerCatalogue::addLine(std::move(description), element);
}

void AlsaMixer::addControl(Line& line, std::uint32_t controlType, Kind kind, snd_mixer_elem_t* element,
                           std::string name) {
  Control control;
  control.description.controlType = controlType;
  control.description.minimum = 0;
  control.description.maximum = controlType == MIXERCONTROL_CONTROLTYPE_MUTE ? 1 : kMixerLevelMax;
  // Cut before the name is moved away below. "Tone Control - Treble" shortens to "Tone Control -
  // ", the same as its bass counterpart, so only the full name tells the two apart.
  control.description.shortName = name.substr(0, kShortNameMax);
  control.description.name = std::move(name);
  control.kind = kind;
  control.element = element;
  MixerCatalogue::addControl(line, std::move(control));
  // The new id is at the back of controlIds only after the catalogue has added the control.
  // Software controls pass a null element and get no entry, so getValues and setValues must not
  // look them up in the worker.
  if (element != nullptr) worker_->add(line.controlIds.back(), kind, element);
}

std::string AlsaMixer::elementOf(std::uint32_t componentType) const {
  const Line* line = findLineOfType(componentType);
  return line != nullptr ? line->data : std::string();
}

std::uint32_t AlsaMixer::getValues(std::uint32_t controlId, std::span<std::uint32_t> values) {
  Control* control = findControl(controlId);
  if (control == nullptr) return MIXERR_INVALCONTROL;
  // Guards the accesses below: values[0] needs one element, and a Values pair cannot fill more
  // than two.
  if (!ValidChannelCount(values.size())) return MMSYSERR_INVALPARAM;
  SoftwareCdLine& cd = SoftwareCdLine::Instance();
  switch (control->kind) {
    case Kind::Volume:
    case Kind::Switch: {
      std::lock_guard lock(worker_->mutex);
      const Worker::Entry& entry = worker_->entries.at(controlId);
      // A write not made yet reads as made: it is what the device will hold.
      const std::optional<Values>& known = entry.pending ? entry.pending : entry.shown;
      if (!known) return MMSYSERR_ERROR;
      std::copy_n(known->begin(), values.size(), values.begin());
      return MMSYSERR_NOERROR;
    }
    case Kind::SoftwareVolume:
      values[0] = cd.left();
      if (values.size() == 2) values[1] = cd.right();
      return MMSYSERR_NOERROR;
    case Kind::SoftwareMute:
      std::fill(values.begin(), values.end(), cd.muted() ? 1u : 0u);
      return MMSYSERR_NOERROR;
  }
  return MMSYSERR_ERROR;
}

// For an ALSA control, MMSYSERR_NOERROR means that the worker has the value, not that the device
// does; a read answers with it at once.
std::uint32_t AlsaMixer::setValues(std::uint32_t controlId, std::span<const std::uint32_t> values) {
  Control* control = findControl(controlId);
  if (control == nullptr) return MIXERR_INVALCONTROL;
  if (!ValidChannelCount(values.size())) return MMSYSERR_INVALPARAM;
  switch (control->kind) {
    case Kind::Volume:
    case Kind::Switch: {
      {
        std::lock_guard lock(worker_->mutex);
        Worker::Entry& entry = worker_->entries.at(controlId);
        if (control->kind == Kind::Volume) {
          entry.pending = ChannelLevels(values, entry.mono);
        } else {
          // Any nonzero value becomes 1, the form readDevice returns. A 5 kept in shown would
          // differ from the 1 read back and look like a change made by others.
          const std::uint32_t left = values[0] != 0 ? 1 : 0;
          // A mono switch follows the first value: 0 and 1 become 0 and 0, while a stereo one
          // keeps both.
          const std::uint32_t right = values.size() == 2 && !entry.mono ? (values[1] != 0 ? 1 : 0) : left;
          entry.pending = Values{left, right};
        }
        // The device is taken to hold it from now on, so its own echo is no change.
        entry.shown = entry.pending;
      }
      worker_->poke();
      return MMSYSERR_NOERROR;
    }
    case Kind::SoftwareVolume: {
      const auto levels = ChannelLevels(values, false);
      SoftwareCdLine::Instance().setVolume(levels[0], levels[1]);
      return MMSYSERR_NOERROR;
    }
    // The software line has one mute for both channels, so a second value is ignored: 0 and 1
    // unmute it.
    case Kind::SoftwareMute: SoftwareCdLine::Instance().setMuted(values[0] != 0); return MMSYSERR_NOERROR;
  }
  return MMSYSERR_ERROR;
}

}  // namespace platform::mixer_devices
