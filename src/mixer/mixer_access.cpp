// SPDX-License-Identifier: GPL-3.0-or-later
#include "mixer/mixer_access.h"

#include <array>
#include <span>

namespace MixerAccess {

// Finds a mixer control's record, then writes or reads its value through small global memory
// blocks, since the mixer requests carry their buffer as a 32-bit address. GetLineControl comes
// first: its record supplies the control ID for the later calls. Both setters end in WriteDetails,
// UnmuteControl by way of SetControlLevel, while GetControlLevel reads through a buffer of its
// own. The value calls leave their outcome in lastResult and their buffer's handle in hDetailMem;
// GetLineControl touches neither and reports by its return value alone.
HGLOBAL hDetailMem = 0;
MMRESULT lastResult = MMSYSERR_NOERROR;

namespace {

constexpr std::uint32_t kDetailValueSize = sizeof(MIXERCONTROLDETAILS_UNSIGNED);

/// A zero-filled global block, locked for its 32-bit address and freed on every way out.
class GlobalBuffer {
 public:
  explicit GlobalBuffer(std::uint32_t bytes)
      : handle_(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, bytes)),
        address_(handle_ != 0 ? GlobalLock(handle_) : 0) {}
  ~GlobalBuffer() {
    if (handle_ != 0) GlobalFree(handle_);
  }
  // Two owners of one handle would free the block twice, so a buffer cannot be copied.
  GlobalBuffer(const GlobalBuffer&) = delete;
  GlobalBuffer& operator=(const GlobalBuffer&) = delete;

  HGLOBAL handle() const { return handle_; }
  std::uint32_t address() const { return address_; }
  bool usable() const { return address_ != 0; }

 private:
  // Declared before address_, because members are initialised in this order and the lock needs the
  // handle.
  HGLOBAL handle_;
  std::uint32_t address_;
};

MIXERCONTROLDETAILS DetailRequest(const MIXERCONTROLA& record, std::uint32_t channels, std::uint32_t items,
                                  std::uint32_t address) {
  MIXERCONTROLDETAILS request{};
  request.cbStruct = sizeof(MIXERCONTROLDETAILS);
  request.dwControlID = record.dwControlID;
  request.cChannels = channels;
  request.cMultipleItems = items;
  // The size of one value, not of the block: a left/right pair has cbDetails 4 with a block of 8
  // bytes.
  request.cbDetails = kDetailValueSize;
  request.paDetails = address;
  return request;
}

/// One value per channel, left first, through a detail buffer of exactly that size.
bool WriteDetails(HMIXER mixer, const MIXERCONTROLA& record, std::uint32_t items,
                  std::span<const std::uint32_t> values) {
  const auto channels = static_cast<std::uint32_t>(values.size());
  GlobalBuffer buffer(channels * kDetailValueSize);
  hDetailMem = buffer.handle();
  if (!buffer.usable()) {
    lastResult = MMSYSERR_ERROR;
    return false;
  }
  MIXERCONTROLDETAILS request = DetailRequest(record, channels, items, buffer.address());
  RtlMoveMemory(request.paDetails, values.data(), values.size_bytes());
  lastResult = mixerSetControlDetails(mixer, &request, MIXER_SETCONTROLDETAILSF_VALUE);
  return lastResult == MMSYSERR_NOERROR;
}

}  // namespace

bool GetLineControl(HMIXER mixer, std::uint32_t componentType, std::uint32_t controlType, MIXERCONTROLA& record) {
  MIXERLINEA line{};
  line.cbStruct = sizeof(MIXERLINEA);
  line.dwComponentType = componentType;
  if (mixerGetLineInfoA(mixer, &line, MIXER_GETLINEINFOF_COMPONENTTYPE) != MMSYSERR_NOERROR) return false;

  MIXERLINECONTROLSA request{};
  request.cbStruct = sizeof(MIXERLINECONTROLSA);
  // The line query above fills in dwLineID; the control query then picks by type within that one
  // line.
  request.dwLineID = line.dwLineID;
  request.dwControlType = controlType;
  request.cControls = 1;
  request.cbmxctrl = kControlRecordSize;

  const GlobalBuffer answer(kControlRecordSize);
  if (!answer.usable()) return false;
  request.pamxctrl = answer.address();

  record.cbStruct = kControlRecordSize;
  if (mixerGetLineControlsA(mixer, &request, MIXER_GETLINECONTROLSF_ONEBYTYPE) != MMSYSERR_NOERROR) return false;
  RtlMoveMemory(&record, answer.address(), kControlRecordSize);
  return true;
}

bool SetControlLevel(HMIXER mixer, const MIXERCONTROLA& record, std::uint32_t value) {
  // One channel stands for all: the mixer API applies a single value to every channel of the
  // control.
  const std::array<std::uint32_t, 1> values{value};
  return WriteDetails(mixer, record, 0, values);
}

bool SetBalanceLevels(HMIXER mixer, const MIXERCONTROLA& record, std::uint32_t left, std::uint32_t right) {
  const std::array<std::uint32_t, 2> values{left, right};
  return WriteDetails(mixer, record, record.cMultipleItems, values);
}

bool UnmuteControl(HMIXER mixer, const MIXERCONTROLA& record) { return SetControlLevel(mixer, record, 0); }

std::int32_t GetControlLevel(HMIXER mixer, const MIXERCONTROLA& record) {
  GlobalBuffer buffer(kDetailValueSize);
  hDetailMem = buffer.handle();
  if (!buffer.usable()) {
    lastResult = MMSYSERR_ERROR;
    return -1;
  }
  MIXERCONTROLDETAILS request = DetailRequest(record, 1, 0, buffer.address());
  lastResult = mixerGetControlDetailsA(mixer, &request, MIXER_GETCONTROLDETAILSF_VALUE);
  MIXERCONTROLDETAILS_UNSIGNED detail{};
  RtlMoveMemory(&detail, request.paDetails, sizeof(detail));
  // The copy above runs after a failed read too, so the result code, not the copied value, decides
  // what is returned.
  if (lastResult != MMSYSERR_NOERROR) return -1;
  return static_cast<std::int32_t>(detail.dwValue);
}

}  // namespace MixerAccess
