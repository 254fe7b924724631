// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The mixer panel's path to the mixer controls: find a control by line and
// control type, write one value or a left/right pair, unmute, read a value.
// Results only: nothing here raises, retries or shows a message.
#include <cstdint>

#include "platform/memory/global_memory.h"
#include "platform/mixer/mixer_api.h"

namespace MixerAccess {

/// Handle of the detail buffer of the value call in progress.
extern HGLOBAL hDetailMem;
/// Result code of the last detail call.
extern MMRESULT lastResult;

/// The record's size as the program states it in every request.
constexpr std::uint32_t kControlRecordSize = sizeof(MIXERCONTROLA);

/// Copies the control of `controlType` on the line of `componentType` into `record`.
/// A missing line leaves `record` untouched; a missing control changes only its cbStruct.
bool GetLineControl(HMIXER mixer, std::uint32_t componentType, std::uint32_t controlType, MIXERCONTROLA& record);
/// Writes `value` to every channel of the record's control.
bool SetControlLevel(HMIXER mixer, const MIXERCONTROLA& record, std::uint32_t value);
/// Writes `left` and `right` to the two channels of the record's control.
bool SetBalanceLevels(HMIXER mixer, const MIXERCONTROLA& record, std::uint32_t left, std::uint32_t right);
/// Writes 0 to the record's control, whatever it holds.
bool UnmuteControl(HMIXER mixer, const MIXERCONTROLA& record);
/// The control's value, or -1 when the read failed.
std::int32_t GetControlLevel(HMIXER mixer, const MIXERCONTROLA& record);

}  // namespace MixerAccess
