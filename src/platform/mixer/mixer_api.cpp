// SPDX-License-Identifier: GPL-3.0-or-later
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
#include "platform/ui/window_messages.h"

namespace {

using platform::mixer::MixerDevice;

// fdwLine bits of a line record.
constexpr std::uint32_t kLineActive = 0x00000001u;
// Set for component types from 0x1000 up: a compact disc line (0x1005) reports 0x80000001, the
// speakers (4) report 0x00000001.
constexpr std::uint32_t kLineSource = 0x80000000u;
constexpr std::uint32_t kFirstSourceType = 0x00001000u;

// Handles count up from here and are never 0, the value mixerOpen stores when it fails.
constexpr HMIXER kFirstHandle = 0x0000A001u;

// Owns each open device under its handle. It does no locking itself, so every use has to hold
// tableMutex.
class HandleTable {
 public:
  // Takes ownership of the device. The counter moves past each handle given out, so a closed
  // handle is not reused until the counter has wrapped round; the loop then steps over 0 and over
  // handles still open.
  HMIXER add(std::unique_ptr<MixerDevice> device) {
    while (next_ == 0 || devices_.contains(next_)) ++next_;
    const HMIXER handle = next_++;
    devices_.emplace(handle, std::move(device));
    return handle;
  }
  // Erasing the entry also destroys the device; false means the handle was not open.
  bool remove(HMIXER handle) { return devices_.erase(handle) != 0; }
  // The pointer is borrowed: the table keeps ownership, and remove() ends the device's life.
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
  // The mutex is not recursive, so `call` must not enter another function here that takes it, such
  // as mixerClose or DeviceForHandle.
  std::lock_guard lock(tableMutex);
  MixerDevice* device = Table().find(handle);
  // An unknown handle is answered before `call` runs, so it takes precedence over any error that
  // `call` would find in the record.
  return device == nullptr ? MMSYSERR_INVALHANDLE : call(*device);
}

using platform::TraceNumber;

template <std::size_t N>
void CopyName(char (&destination)[N], const std::string& source) {
  // Clearing the whole field first ends the text with a zero and leaves no stale bytes behind it.
  // A 20-character name in a 16-byte field keeps its first 15 characters.
  std::memset(destination, 0, N);
  std::memcpy(destination, source.data(), std::min(source.size(), N - 1));
}

// A copy of a caller's record, taken once before anything is written: an
// answer that lands on the request itself (an aliased buffer) or a caller
// changing it meanwhile can then not change what was asked. Only the bytes
// the caller's cbStruct declares are read; the rest stay zero.
template <typename Record>
struct Request {
  Record fields{};
  bool given = false;  // a record was passed at all

  explicit Request(const Record* record) {
    if (record == nullptr) return;
    given = true;
    std::uint32_t declared = 0;
    // cbStruct is the first member of every record used here, so the first four bytes give the
    // declared size before anything else is read.
    std::memcpy(&declared, record, sizeof declared);
    std::memcpy(&fields, record, std::min<std::size_t>(declared, sizeof(Record)));
    // Keeps the size that bounded the copy, even if the caller's record changed between the two
    // reads.
    fields.cbStruct = declared;
  }
  // Accepts only the full record size; a larger declared size is refused too, although its copy
  // was cut to the size of Record.
  bool exact() const { return given && fields.cbStruct == sizeof(Record); }
  // A field counts only when the caller's declared size covers it.
  std::uint32_t field(std::uint32_t Record::*member, std::size_t offset) const {
    // For example, dwComponentType sits at offset 24 of MIXERLINEA, so a record declaring 24 bytes
    // yields 0 and one declaring 28 yields the field.
    return given && fields.cbStruct >= offset + sizeof(std::uint32_t) ? fields.*member : 0;
  }
};

using DetailsRequest = Request<MIXERCONTROLDETAILS>;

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
MMRESULT CheckRecord(const Request<Record>& request, std::uint32_t flags, std::uint32_t takenFlags) {
  // The order settles which error is reported when several apply: a missing record first, then a
  // wrong flag, then a wrong size.
  if (!request.given) return MMSYSERR_INVALPARAM;
  if (flags != takenFlags) return MMSYSERR_INVALFLAG;
  if (!request.exact()) return MMSYSERR_INVALPARAM;
  return MMSYSERR_NOERROR;
}

// Checks shared by the detail calls; the buffer length is what the request declares.
MMRESULT CheckDetails(const DetailsRequest& request, std::uint32_t flags) {
  // The get and set flags for values are both 0, so this one check serves both calls.
  const MMRESULT checked = CheckRecord(request, flags, MIXER_GETCONTROLDETAILSF_VALUE);
  if (checked != MMSYSERR_NOERROR) return checked;
  const MIXERCONTROLDETAILS& d = request.fields;
  // Size and channel count are limited before they are multiplied below, so the length looked up
  // is 4 or 8 bytes.
  if (d.cbDetails != sizeof(MIXERCONTROLDETAILS_UNSIGNED)) return MMSYSERR_INVALPARAM;
  if (d.cChannels != 1 && d.cChannels != 2) return MMSYSERR_INVALPARAM;
  // The controls here hold one item; a caller may state that as 0 or 1.
  if (d.cMultipleItems > 1) return MMSYSERR_INVALPARAM;
  // Only tests that the buffer lies inside one live block. The pointer is dropped, and
  // RtlMoveMemory resolves the address again when it copies.
  if (platform::memory::Resolve(d.paDetails, d.cChannels * d.cbDetails) == nullptr) return MMSYSERR_INVALPARAM;
  return MMSYSERR_NOERROR;
}

// Goes through field() so that the trace can also be written for a missing or short record, which
// then shows 0.
std::uint32_t DetailsControlId(const DetailsRequest& request) {
  return request.field(&MIXERCONTROLDETAILS::dwControlID, offsetof(MIXERCONTROLDETAILS, dwControlID));
}

std::uint32_t DetailsChannels(const DetailsRequest& request) {
  return request.field(&MIXERCONTROLDETAILS::cChannels, offsetof(MIXERCONTROLDETAILS, cChannels));
}

}  // namespace

namespace platform::mixer {

// The lock is released on return, so the pointer is good only until the handle is closed.
MixerDevice* DeviceForHandle(std::uint32_t handle) {
  std::lock_guard lock(tableMutex);
  return Table().find(handle);
}

}  // namespace platform::mixer

MMRESULT mixerOpen(HMIXER* phmx, std::uint32_t uMxId, DWORD_PTR dwCallback, DWORD_PTR dwInstance,
                   std::uint32_t fdwOpen) {
  // Wrapping the checks in a lambda brings every early return to the single trace call below.
  const MMRESULT result = [&]() -> MMRESULT {
    if (phmx == nullptr) return MMSYSERR_INVALPARAM;
    *phmx = 0;
    // A window is the one kind of callback here; CALLBACK_NULL has nothing to call back with.
    if (fdwOpen != CALLBACK_NULL && fdwOpen != CALLBACK_WINDOW) return MMSYSERR_INVALFLAG;
    // The callback must match the flag: CALLBACK_NULL goes with 0, CALLBACK_WINDOW with a nonzero
    // window.
    if (dwInstance != 0 || (fdwOpen == CALLBACK_NULL) != (dwCallback == 0)) return MMSYSERR_INVALPARAM;
    if (uMxId != 0) return MMSYSERR_BADDEVICEID;
    std::string error;
    // Opened before tableMutex is taken, so calls on other handles need not wait while a device
    // opens.
    std::unique_ptr<MixerDevice> device = platform::mixer::OpenMixerDevice(uMxId, error);
    if (!device) {
      if (!error.empty()) std::fprintf(stderr, "%s\n", error.c_str());
      return MMSYSERR_BADDEVICEID;
    }
    // Moving the unique_ptr into the table leaves the device where it is, so this reference stays
    // valid after the move.
    MixerDevice& opened = *device;
    std::lock_guard lock(tableMutex);
    const HMIXER handle = Table().add(std::move(device));
    if (fdwOpen == CALLBACK_WINDOW) {
      // The callback is a window handle carried in a number, as the API gives it.
      auto* window = reinterpret_cast<void*>(dwCallback);  // NOLINT(performance-no-int-to-ptr)
      // Captures the window and handle by value, since the listener outlives this call. The handle
      // exists only once the table has added the device, hence the order.
      opened.setChangeListener([window, handle](std::uint32_t controlId) {
        platform::ui::PostWindowMessage(window, MM_MIXM_CONTROL_CHANGE, handle, controlId);
      });
    }
    *phmx = handle;
    return MMSYSERR_NOERROR;
  }();
  platform::Trace({"mixer.open", TraceNumber(uMxId), TraceNumber(result)});
  return result;
}

void mixerBeginOpen(std::uint32_t uMxId) { platform::mixer::BeginOpeningMixerDevice(uMxId); }

MMRESULT mixerClose(HMIXER hmx) {
  // Waits for a device call in progress to finish. The device is destroyed with the lock held, so
  // its destructor must not call back into these functions.
  std::lock_guard lock(tableMutex);
  return Table().remove(hmx) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

MMRESULT mixerGetLineInfoA(HMIXER hmxobj, MIXERLINEA* pmxl, std::uint32_t fdwInfo) {
  // Copied before the lock is taken; everything below judges this copy, and `pmxl` is used again
  // only for writing the answer.
  const Request<MIXERLINEA> request(pmxl);
  std::uint32_t lineId = 0;
  const MMRESULT result = WithDevice(hmxobj, [&](MixerDevice& device) -> MMRESULT {
    const MMRESULT checked = CheckRecord(request, fdwInfo, MIXER_GETLINEINFOF_COMPONENTTYPE);
    if (checked != MMSYSERR_NOERROR) return checked;
    const auto line = device.lineByComponentType(request.fields.dwComponentType);
    if (!line) return MIXERR_INVALLINE;

    // Starting from the request hands cbStruct and dwComponentType back unchanged.
    MIXERLINEA answer = request.fields;
    answer.dwDestination = 0;
    answer.dwSource = 0;
    answer.dwLineID = line->lineId;
    answer.fdwLine = kLineActive | (line->componentType >= kFirstSourceType ? kLineSource : 0);
    answer.dwUser = 0;
    answer.cChannels = line->channels;
    answer.cConnections = line->connections;
    answer.cControls = line->controls;
    CopyName(answer.szShortName, line->shortName);
    CopyName(answer.szName, line->name);
    std::memset(&answer.Target, 0, sizeof answer.Target);
    // `pmxl` is a native pointer, so this picks the plain copy and not the one that goes through a
    // block address.
    RtlMoveMemory(pmxl, &answer, sizeof answer);
    lineId = line->lineId;
    return MMSYSERR_NOERROR;
  });
  platform::Trace({"mixer.line",
                   TraceNumber(request.field(&MIXERLINEA::dwComponentType, offsetof(MIXERLINEA, dwComponentType))),
                   TraceNumber(result), TraceNumber(lineId)});
  return result;
}

MMRESULT mixerGetLineControlsA(HMIXER hmxobj, MIXERLINECONTROLSA* pmxlc, std::uint32_t fdwControls) {
  const Request<MIXERLINECONTROLSA> request(pmxlc);
  const MIXERLINECONTROLSA& asked = request.fields;
  std::uint32_t controlId = 0;
  const MMRESULT result = WithDevice(hmxobj, [&](MixerDevice& device) -> MMRESULT {
    const MMRESULT checked = CheckRecord(request, fdwControls, MIXER_GETLINECONTROLSF_ONEBYTYPE);
    if (checked != MMSYSERR_NOERROR) return checked;
    // One control is asked for by type, so the caller must offer room for exactly one record of
    // 152 bytes.
    if (asked.cControls != 1 || asked.cbmxctrl != sizeof(MIXERCONTROLA)) return MMSYSERR_INVALPARAM;
    if (platform::memory::Resolve(asked.pamxctrl, sizeof(MIXERCONTROLA)) == nullptr) return MMSYSERR_INVALPARAM;
    // Looked up first to tell an unknown line (MIXERR_INVALLINE) from a known line without such a
    // control (MIXERR_INVALCONTROL).
    if (!device.lineById(asked.dwLineID)) return MIXERR_INVALLINE;
    const auto control = device.controlByType(asked.dwLineID, asked.dwControlType);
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
    // `pamxctrl` is a 32-bit block address, so this overload copies through the heap; the caller's
    // own MIXERLINECONTROLSA is left unwritten.
    RtlMoveMemory(asked.pamxctrl, &answer, sizeof answer);
    controlId = control->controlId;
    return MMSYSERR_NOERROR;
  });
  platform::Trace(
      {"mixer.controls",
       TraceNumber(request.field(&MIXERLINECONTROLSA::dwLineID, offsetof(MIXERLINECONTROLSA, dwLineID))),
       TraceNumber(request.field(&MIXERLINECONTROLSA::dwControlType, offsetof(MIXERLINECONTROLSA, dwControlType))),
       TraceNumber(result), TraceNumber(controlId)});
  return result;
}

MMRESULT mixerGetControlDetailsA(HMIXER hmxobj, MIXERCONTROLDETAILS* pmxcd, std::uint32_t fdwDetails) {
  const DetailsRequest request(pmxcd);
  // Two slots are enough because CheckDetails admits only one or two channels.
  std::array<std::uint32_t, 2> values{};
  std::size_t valueCount = 0;
  const MMRESULT result = WithDevice(hmxobj, [&](MixerDevice& device) -> MMRESULT {
    if (const MMRESULT checked = CheckDetails(request, fdwDetails); checked != MMSYSERR_NOERROR) return checked;
    const std::span<std::uint32_t> wanted(values.data(), request.fields.cChannels);
    const MMRESULT got = device.getValues(request.fields.dwControlID, wanted);
    if (got != MMSYSERR_NOERROR) return got;
    // Counted only after the device has answered, so a failed call traces no values.
    valueCount = wanted.size();
    RtlMoveMemory(request.fields.paDetails, values.data(), wanted.size_bytes());
    return got;
  });
  platform::Trace({"mixer.get", TraceNumber(DetailsControlId(request)), TraceNumber(DetailsChannels(request)),
                   TraceNumber(result), JoinValues(values.data(), valueCount)});
  return result;
}

MMRESULT mixerSetControlDetails(HMIXER hmxobj, MIXERCONTROLDETAILS* pmxcd, std::uint32_t fdwDetails) {
  const DetailsRequest request(pmxcd);
  std::array<std::uint32_t, 2> values{};
  std::size_t valueCount = 0;
  // Read before the handle is checked, so the trace shows what was asked even then.
  const MMRESULT checked = CheckDetails(request, fdwDetails);
  // The buffer is read only after its size and address have passed the checks; otherwise the count
  // stays 0 and the trace shows no values.
  if (checked == MMSYSERR_NOERROR) {
    valueCount = request.fields.cChannels;
    RtlMoveMemory(values.data(), request.fields.paDetails, valueCount * sizeof(std::uint32_t));
  }
  const MMRESULT result = WithDevice(hmxobj, [&](MixerDevice& device) -> MMRESULT {
    // The earlier verdict is returned only here, so an unknown handle still wins over a bad
    // record, as in the other calls.
    if (checked != MMSYSERR_NOERROR) return checked;
    return device.setValues(request.fields.dwControlID, std::span<const std::uint32_t>(values.data(), valueCount));
  });
  platform::Trace({"mixer.set", TraceNumber(DetailsControlId(request)), TraceNumber(DetailsChannels(request)),
                   TraceNumber(result), JoinValues(values.data(), valueCount)});
  return result;
}
