// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/mixer/mixer_device_factory.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/mixer_devices/alsa_mixer.h"
#include "platform/mixer_devices/simulated_mixer.h"

namespace platform::mixer {
namespace {

std::string Setting() {
  const char* value = std::getenv("ORVEX_MIXER");
  return value != nullptr ? value : "";
}

std::string SettingNamed(const std::string& setting) {
  return setting.empty() ? "ORVEX_MIXER unset: " : "ORVEX_MIXER=" + setting + ": ";
}

std::unique_ptr<MixerDevice> OpenFromSetting(const std::string& setting, std::string& error) {
  error.clear();
  if (setting == "sim" || setting.starts_with("sim:"))
    return mixer_devices::SimulatedMixer::FromSetting(setting, error);

  // Anything else names an ALSA device; unset, the one the desktop plays through.
  auto mixer = mixer_devices::AlsaMixer::Open(setting.empty() ? "default" : setting, error);
  if (!mixer) error = SettingNamed(setting) + error;
  return mixer;
}

// An open begun ahead, on a thread of its own, for one setting.
struct Opening {
  std::string setting;
  std::mutex mutex;
  std::condition_variable doneChanged;
  bool done = false;
  std::unique_ptr<MixerDevice> device;
  std::string error;
};

std::mutex aheadMutex;
std::shared_ptr<Opening> ahead;       // guarded by aheadMutex; taken by the next open of device 0
OpenAheadForTests openAheadForTests;  // guarded by aheadMutex

// Starts opening `setting` on a thread of its own. The thread holds the
// opening: an open nobody takes, or one given up on, is freed there once it
// is done, or ends with the process.
std::shared_ptr<Opening> StartOpening(std::string setting) {
  auto opening = std::make_shared<Opening>();
  opening->setting = std::move(setting);
  OpenAheadForTests open;
  {
    std::lock_guard lock(aheadMutex);
    open = openAheadForTests;
  }
  std::thread([opening, open = std::move(open)] {
    std::string error;
    std::unique_ptr<MixerDevice> device =
        open ? open(opening->setting, error) : OpenFromSetting(opening->setting, error);
    std::lock_guard lock(opening->mutex);
    opening->device = std::move(device);
    opening->error = std::move(error);
    opening->done = true;
    opening->doneChanged.notify_all();
  }).detach();
  return opening;
}

}  // namespace

void BeginOpeningMixerDevice(std::uint32_t deviceId) {
  if (deviceId != 0) return;
  std::shared_ptr<Opening> opening = StartOpening(Setting());
  std::lock_guard lock(aheadMutex);
  ahead = std::move(opening);
}

std::unique_ptr<MixerDevice> OpenMixerDevice(std::uint32_t deviceId, std::string& error) {
  error.clear();
  if (deviceId != 0) return nullptr;
  const std::string setting = Setting();
  std::shared_ptr<Opening> opening;
  {
    std::lock_guard lock(aheadMutex);
    opening = std::exchange(ahead, nullptr);
  }
  // One begun for another setting is left to finish and go. Every open is
  // made on a thread and waited for with a bound: the caller is the window's
  // thread, and a sound server that does not answer must not hold it, at
  // start-up or at a later retry.
  if (!opening || opening->setting != setting) opening = StartOpening(setting);
  std::unique_lock lock(opening->mutex);
  if (!opening->doneChanged.wait_for(lock, kOpenAheadWait, [&] { return opening->done; })) {
    error = SettingNamed(setting) + "the mixer device did not answer within " +
            std::to_string(kOpenAheadWait.count()) + " s";
    return nullptr;
  }
  error = opening->error;
  return std::move(opening->device);
}

void SetOpenAheadForTests(OpenAheadForTests open) {
  std::lock_guard lock(aheadMutex);
  openAheadForTests = std::move(open);
}

}  // namespace platform::mixer
