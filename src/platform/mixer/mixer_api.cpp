#include "platform/mixer/mixer_api.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/memory/global_memory.h"
#include "platform/mixer/mixer_device_factory.h"
#include "platform/trace.h"

namespace {

using platform::mixer::MixerDevice;

// fdwLine bits of a line record.
constexpr std::uint32_t kLineActive = 0x00000001u;
constexpr std::uint32_t kLineSource = 0x80000000u;
constexpr std::uint32_t kFirstSourceType = 0x00001000u;

constexpr HMIXER kFirstHandle = 0x0000A001u;

class HandleTable {
 public:
  HMIXER add(std::unique_ptr<MixerDevice> device) {
    while (next_ == 0 || devices_.contains(next_)) ++next_;
    const HMIXER handle = next_++;
    devices_.emplace(handle, std::move(device));
    return handle;
  }
  bool remove(HMIXER handle) { return devices_.erase(handle) != 0; }
  MixerDevice* find(HMIXER handle) const {
    const auto it = devices_.find(handle);
    return it == devices_.end() ? nullptr : it->second.get();
  }

 private:
  std::map<HMIXER, std::unique_ptr<MixerDevice>> devices_;
  HMIXER next_ = kFirstHandle;
};

// One lock for the table and every device call, so a close cannot pull a
// device away from a call in progress.
std::mutex tableMutex;

HandleTable& Table() {
  static HandleTable table;
  return table;
}

// Runs a call on the device behind a handle, with the table locked throughout.
template <typename Call>
MMRESULT WithDevice(HMIXER handle, Call call) {
  std::lock_guard lock(tableMutex);
  MixerDevice* device = Table().find(handle);
  return device == nullptr ? MMSYSERR_INVALHANDLE : call(*device);
}

using platform::TraceNumber;

template <std::size_t N>
void CopyName(char (&destination)[N], const std::string& source) {
  std::memset(destination, 0, N);
  std::memcpy(destination, source.data(), std::min(source.size(), N - 1));
}

// A field may be read only when the caller's declared size covers it.
template <typename Record>
bool Covers(const Record& record, std::size_t offset) {
  return record.cbStruct >= offset + sizeof(std::uint32_t);
}

std::string JoinValues(const std::uint32_t* values, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) text += ',';
    text += TraceNumber(values[i]);
  }
  return text;
}

// What every call on a record checks first: the record, the one flag taken, the record's size.
template <typename Record>
MMRESULT CheckRecord(const Record* record, std::uint32_t flags, std::uint32_t takenFlags) {
  if (record == nullptr) return MMSYSERR_INVALPARAM;
  if (flags != takenFlags) return MMSYSERR_INVALFLAG;
  if (record->cbStruct != sizeof(Record)) return MMSYSERR_INVALPARAM;
  return MMSYSERR_NOERROR;
}

// Checks shared by the detail calls; the buffer length is what the request declares.
MMRESULT CheckDetails(const MIXERCONTROLDETAILS* details, std::uint32_t flags) {
  const MMRESULT checked = CheckRecord(details, flags, MIXER_GETCONTROLDETAILSF_VALUE);
  if (checked != MMSYSERR_NOERROR) return checked;
  if (details->cbDetails != sizeof(MIXERCONTROLDETAILS_UNSIGNED)) return MMSYSERR_INVALPARAM;
  if (details->cChannels != 1 && details->cChannels != 2) return MMSYSERR_INVALPARAM;
  // The controls here hold one item; a caller may state that as 0 or 1.
  if (details->cMultipleItems > 1) return MMSYSERR_INVALPARAM;
  if (platform::memory::Resolve(details->paDetails, details->cChannels * details->cbDetails) == nullptr)
    return MMSYSERR_INVALPARAM;
  return MMSYSERR_NOERROR;
}

std::uint32_t DetailsControlId(const MIXERCONTROLDETAILS* details) {
  return details != nullptr && Covers(*details, offsetof(MIXERCONTROLDETAILS, dwControlID)) ? details->dwControlID : 0;
}

std::uint32_t DetailsChannels(const MIXERCONTROLDETAILS* details) {
  return details != nullptr && Covers(*details, offsetof(MIXERCONTROLDETAILS, cChannels)) ? details->cChannels : 0;
}

}  // namespace

namespace platform::mixer {

MixerDevice* DeviceForHandle(std::uint32_t handle) {
  std::lock_guard lock(tableMutex);
  return Table().find(handle);
}

}  // namespace platform::mixer

MMRESULT mixerOpen(HMIXER* phmx, std::uint32_t uMxId, std::uint32_t dwCallback, std::uint32_t dwInstance,
                   std::uint32_t fdwOpen) {
  const MMRESULT result = [&]() -> MMRESULT {
    if (phmx == nullptr) return MMSYSERR_INVALPARAM;
    *phmx = 0;
    // No callbacks here: only CALLBACK_NULL, and then nothing to call back with.
    if (fdwOpen != CALLBACK_NULL) return MMSYSERR_INVALFLAG;
    if (dwCallback != 0 || dwInstance != 0) return MMSYSERR_INVALPARAM;
    if (uMxId != 0) return MMSYSERR_BADDEVICEID;
    std::string error;
    std::unique_ptr<MixerDevice> device = platform::mixer::OpenMixerDevice(uMxId, error);
    if (!device) {
      if (!error.empty()) std::fprintf(stderr, "%s\n", error.c_str());
      return MMSYSERR_BADDEVICEID;
    }
    std::lock_guard lock(tableMutex);
    *phmx = Table().add(std::move(device));
    return MMSYSERR_NOERROR;
  }();
  platform::Trace({"mixer.open", TraceNumber(uMxId), TraceNumber(result)});
  return result;
}

MMRESULT mixerClose(HMIXER hmx) {
  std::lock_guard lock(tableMutex);
  return Table().remove(hmx) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

MMRESULT mixerGetLineInfoA(HMIXER hmxobj, MIXERLINEA* pmxl, std::uint32_t fdwInfo) {
  std::uint32_t lineId = 0;
  const MMRESULT result = WithDevice(hmxobj, [&](MixerDevice& device) -> MMRESULT {
    const MMRESULT checked = CheckRecord(pmxl, fdwInfo, MIXER_GETLINEINFOF_COMPONENTTYPE);
    if (checked != MMSYSERR_NOERROR) return checked;
    const auto line = device.lineByComponentType(pmxl->dwComponentType);
    if (!line) return MIXERR_INVALLINE;

    pmxl->dwDestination = 0;
    pmxl->dwSource = 0;
    pmxl->dwLineID = line->lineId;
    pmxl->fdwLine = kLineActive | (line->componentType >= kFirstSourceType ? kLineSource : 0);
    pmxl->dwUser = 0;
    pmxl->cChannels = line->channels;
    pmxl->cConnections = line->connections;
    pmxl->cControls = line->controls;
    CopyName(pmxl->szShortName, line->shortName);
    CopyName(pmxl->szName, line->name);
    std::memset(&pmxl->Target, 0, sizeof pmxl->Target);
    lineId = line->lineId;
    return MMSYSERR_NOERROR;
  });
  const std::uint32_t componentType =
      pmxl != nullptr && Covers(*pmxl, offsetof(MIXERLINEA, dwComponentType)) ? pmxl->dwComponentType : 0;
  platform::Trace({"mixer.line", TraceNumber(componentType), TraceNumber(result), TraceNumber(lineId)});
  return result;
}

MMRESULT mixerGetLineControlsA(HMIXER hmxobj, MIXERLINECONTROLSA* pmxlc, std::uint32_t fdwControls) {
  std::uint32_t controlId = 0;
  const MMRESULT result = WithDevice(hmxobj, [&](MixerDevice& device) -> MMRESULT {
    const MMRESULT checked = CheckRecord(pmxlc, fdwControls, MIXER_GETLINECONTROLSF_ONEBYTYPE);
    if (checked != MMSYSERR_NOERROR) return checked;
    if (pmxlc->cControls != 1 || pmxlc->cbmxctrl != sizeof(MIXERCONTROLA)) return MMSYSERR_INVALPARAM;
    if (platform::memory::Resolve(pmxlc->pamxctrl, sizeof(MIXERCONTROLA)) == nullptr) return MMSYSERR_INVALPARAM;
    if (!device.lineById(pmxlc->dwLineID)) return MIXERR_INVALLINE;
    const auto control = device.controlByType(pmxlc->dwLineID, pmxlc->dwControlType);
    if (!control) return MIXERR_INVALCONTROL;

    MIXERCONTROLA answer{};
    answer.cbStruct = sizeof(MIXERCONTROLA);
    answer.dwControlID = control->controlId;
    answer.dwControlType = control->controlType;
    answer.cMultipleItems = control->multipleItems;
    CopyName(answer.szShortName, control->shortName);
    CopyName(answer.szName, control->name);
    answer.lMinimum = control->minimum;
    answer.lMaximum = control->maximum;
    RtlMoveMemory(pmxlc->pamxctrl, &answer, sizeof answer);
    controlId = control->controlId;
    return MMSYSERR_NOERROR;
  });
  const bool known = pmxlc != nullptr;
  const std::uint32_t lineId =
      known && Covers(*pmxlc, offsetof(MIXERLINECONTROLSA, dwLineID)) ? pmxlc->dwLineID : 0;
  const std::uint32_t controlType =
      known && Covers(*pmxlc, offsetof(MIXERLINECONTROLSA, dwControlType)) ? pmxlc->dwControlType : 0;
  platform::Trace({"mixer.controls", TraceNumber(lineId), TraceNumber(controlType), TraceNumber(result),
                   TraceNumber(controlId)});
  return result;
}

MMRESULT mixerGetControlDetailsA(HMIXER hmxobj, MIXERCONTROLDETAILS* pmxcd, std::uint32_t fdwDetails) {
  std::array<std::uint32_t, 2> values{};
  const MMRESULT result = WithDevice(hmxobj, [&](MixerDevice& device) -> MMRESULT {
    if (const MMRESULT checked = CheckDetails(pmxcd, fdwDetails); checked != MMSYSERR_NOERROR) return checked;
    const std::span<std::uint32_t> wanted(values.data(), pmxcd->cChannels);
    const MMRESULT got = device.getValues(pmxcd->dwControlID, wanted);
    if (got == MMSYSERR_NOERROR) RtlMoveMemory(pmxcd->paDetails, values.data(), wanted.size_bytes());
    return got;
  });
  const std::string shown = result == MMSYSERR_NOERROR ? JoinValues(values.data(), pmxcd->cChannels) : "";
  platform::Trace({"mixer.get", TraceNumber(DetailsControlId(pmxcd)), TraceNumber(DetailsChannels(pmxcd)),
                   TraceNumber(result), shown});
  return result;
}

MMRESULT mixerSetControlDetails(HMIXER hmxobj, MIXERCONTROLDETAILS* pmxcd, std::uint32_t fdwDetails) {
  std::array<std::uint32_t, 2> values{};
  std::size_t valueCount = 0;
  // Read before the handle is checked, so the trace shows what was asked even then.
  const MMRESULT checked = CheckDetails(pmxcd, fdwDetails);
  if (checked == MMSYSERR_NOERROR) {
    valueCount = pmxcd->cChannels;
    RtlMoveMemory(values.data(), pmxcd->paDetails, valueCount * sizeof(std::uint32_t));
  }
  const MMRESULT result = WithDevice(hmxobj, [&](MixerDevice& device) -> MMRESULT {
    if (checked != MMSYSERR_NOERROR) return checked;
    return device.setValues(pmxcd->dwControlID, std::span<const std::uint32_t>(values.data(), valueCount));
  });
  platform::Trace({"mixer.set", TraceNumber(DetailsControlId(pmxcd)), TraceNumber(DetailsChannels(pmxcd)),
                   TraceNumber(result), JoinValues(values.data(), valueCount)});
  return result;
}
