// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/sound_output/sound_output_choice.h"

#include <cstdlib>
#include <iostream>
#include <thread>

#include "platform/sound_output/alsa_output.h"
#include "platform/sound_output/pulse_output.h"
#include "platform/ui/notice.h"

namespace platform::sound_output {

// Opens the player's sound output on a detached thread and hands it over through an Opening.
// open() starts run(), which tries the sound server and then ALSA, or just the named ALSA device,
// and reports through finish(); the player blocks in wait() and collects with take(). An Opening
// guards its answer with its own mutex, the choice guards the outage flags with another. open()
// locks the Opening's while holding the choice's, so code holding an Opening's mutex must release
// it before locking the choice's.
std::string ConfiguredPcmName() {
  const char* pcm = std::getenv("ORVEX_PCM");
  return pcm != nullptr ? pcm : "";
}

SoundOutputChoice::Opening::Opening(std::shared_ptr<SoundOutputChoice> choice) : choice_(std::move(choice)) {}

bool SoundOutputChoice::Opening::wait(std::stop_token stop, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Returns the predicate's value, so an answer that came before the call, or together with the
  // stop request, still gives true.
  return done_.wait_for(lock, stop, timeout, [&] { return answered_; });
}

bool SoundOutputChoice::Opening::answered() const {
  std::lock_guard lock(mutex_);
  return answered_;
}

std::unique_ptr<SoundOutput> SoundOutputChoice::Opening::take() {
  std::lock_guard lock(mutex_);
  // The move leaves output_ null, so a second take() gets nullptr and spent() turns true, which
  // lets the next open() start afresh.
  return std::move(output_);
}

bool SoundOutputChoice::Opening::spent() const {
  std::lock_guard lock(mutex_);
  // output_ is null while the open is under way too; without answered_ here, open() would start a
  // second thread beside the first.
  return answered_ && !output_;
}

void SoundOutputChoice::Opening::trying(const std::string& name) {
  std::lock_guard lock(mutex_);
  trying_ = name;
}

void SoundOutputChoice::Opening::finish(std::unique_ptr<SoundOutput> output) {
  std::lock_guard lock(mutex_);
  answered_ = true;
  output_ = std::move(output);
  done_.notify_all();
}

void SoundOutputChoice::Opening::tellWhenOverdue() {
  std::string name;
  {
    std::lock_guard lock(mutex_);
    if (answered_ || overdueTold_ || Clock::now() - started_ < kOpenBound) return;
    overdueTold_ = true;
    name = trying_;
  }
  {
    std::lock_guard lock(choice_->mutex_);
    choice_->outage_ = true;
  }
  // Called with both mutexes released: tell() locks the choice's again, and it is not recursive.
  choice_->tell(name + ": it did not answer");
}

SoundOutputChoice::SoundOutputChoice(std::string pcmName) : pcmName_(std::move(pcmName)) {}

SoundOutputChoice::~SoundOutputChoice() = default;

std::shared_ptr<SoundOutputChoice::Opening> SoundOutputChoice::open() {
  std::lock_guard lock(mutex_);
  // The running thread holds a share of its Opening, so one under way is found here even after the
  // player has dropped it.
  if (std::shared_ptr<Opening> current = underWay_.lock(); current && !current->spent()) return current;
  auto opening = std::make_shared<Opening>(shared_from_this());
  underWay_ = opening;
  // Never joined: an open that does not answer holds only this thread, and
  // what it needs it holds a share of.
  std::thread([self = shared_from_this(), opening] { self->run(*opening); }).detach();
  return opening;
}

bool SoundOutputChoice::inOutage() const {
  std::lock_guard lock(mutex_);
  return outage_;
}

void SoundOutputChoice::soundPlayed() {
  std::lock_guard lock(mutex_);
  told_ = false;
}

void SoundOutputChoice::run(Opening& opening) {
  std::string reasons;
  const auto failed = [&](const SoundOutput& output, const std::string& error) {
    reasons += (reasons.empty() ? "" : "; ") + output.name() + ": " + error;
  };
  std::unique_ptr<SoundOutput> opened;
  bool tryAlsa = true;
  if (pcmName_.empty()) {
    // Made by the first open, on its thread: that is where libpulse loads.
    std::call_once(connectionMade_, [this] { connection_ = PulseOutput::NewConnection(); });
    PulseOutput::Options options;
    options.answerWithin = std::chrono::milliseconds(1000);  // the writer tries again soon anyway
    auto pulse = std::make_unique<PulseOutput>(options, connection_);
    // Named before the open that may block, so that tellWhenOverdue() can say which device is
    // keeping the player waiting.
    opening.trying(pulse->name());
    std::string error;
    if (pulse->open(error)) {
      opened = std::move(pulse);
    } else {
      failed(*pulse, error);
      // ALSA's default device leads to the same server on a desktop (its
      // pulse plugin), and that waits for a server that does not answer
      // without any bound. With no server at all it is the sound card.
      tryAlsa = !pulse->serverSilent();
    }
  }
  if (!opened && tryAlsa) {
    auto alsa = std::make_unique<AlsaOutput>(pcmName_.empty() ? "default" : pcmName_);
    opening.trying(alsa->name());
    std::string error;
    if (alsa->open(error)) {
      opened = std::move(alsa);
    } else {
      failed(*alsa, error);
    }
  }
  // Read before the move below, which leaves `opened` null either way.
  const bool none = opened == nullptr;
  {
    // Set before finish() wakes the player, so inOutage() already matches the answer it wakes up
    // to.
    std::lock_guard lock(mutex_);
    outage_ = none;
  }
  opening.finish(std::move(opened));
  if (none) tell(reasons);
}

void SoundOutputChoice::tell(const std::string& reasons) {
  {
    // Checked and set under one lock, so an overdue notice and a late failure of the same outage
    // give one message between them.
    std::lock_guard lock(mutex_);
    if (told_) return;
    told_ = true;
  }
  std::cerr << "orvex: no sound (" << reasons
            << "); the CD plays on without it and the sound output is tried again every half second\n";
  platform::ui::PostNotice(
      "Orvex CD Player + Mixer",
      "The CD has no sound: " + reasons +
          ".\n\nIt plays on without it, and the sound starts as soon as the output can be had.");
}

}  // namespace platform::sound_output
