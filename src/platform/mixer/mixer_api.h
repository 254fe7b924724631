// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The mixer part of the multimedia library, declared here as this program uses it.
//
// Records keep the sizes the program states (24, 152 and 168 bytes): buffer
// addresses inside them are the 32-bit addresses that GlobalLock hands out,
// which the mixer resolves against the blocks the memory stand-in owns.
#include <cstdint>

using MMRESULT = std::uint32_t;
using HMIXER = std::uint32_t;

constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT MIXERR_INVALLINE = 1024;
constexpr MMRESULT MIXERR_INVALCONTROL = 1025;

constexpr std::uint32_t MIXERLINE_COMPONENTTYPE_DST_SPEAKERS = 0x00000004;
constexpr std::uint32_t MIXERLINE_COMPONENTTYPE_SRC_DIGITAL = 0x00001001;
constexpr std::uint32_t MIXERLINE_COMPONENTTYPE_SRC_LINE = 0x00001002;
constexpr std::uint32_t MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE = 0x00001003;
constexpr std::uint32_t MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER = 0x00001004;
constexpr std::uint32_t MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC = 0x00001005;
constexpr std::uint32_t MIXERLINE_COMPONENTTYPE_SRC_TELEPHONE = 0x00001006;
constexpr std::uint32_t MIXERLINE_COMPONENTTYPE_SRC_PCSPEAKER = 0x00001007;
constexpr std::uint32_t MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT = 0x00001008;
constexpr std::uint32_t MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY = 0x00001009;

/// The top of a level on the volume, bass and treble controls of every line.
inline constexpr std::uint32_t kMixerLevelMax = 65535;

constexpr std::uint32_t MIXERCONTROL_CONTROLTYPE_VOLUME = 0x50030001;
constexpr std::uint32_t MIXERCONTROL_CONTROLTYPE_BASS = 0x50030002;
constexpr std::uint32_t MIXERCONTROL_CONTROLTYPE_TREBLE = 0x50030003;
constexpr std::uint32_t MIXERCONTROL_CONTROLTYPE_MUTE = 0x20010002;

constexpr std::uint32_t MIXER_GETLINEINFOF_COMPONENTTYPE = 3;
constexpr std::uint32_t MIXER_GETLINECONTROLSF_ONEBYTYPE = 2;
constexpr std::uint32_t MIXER_SETCONTROLDETAILSF_VALUE = 0;
constexpr std::uint32_t MIXER_GETCONTROLDETAILSF_VALUE = 0;
constexpr std::uint32_t CALLBACK_NULL = 0;
/// dwCallback is a window: it gets MM_MIXM_CONTROL_CHANGE, wParam the
/// mixer's handle, lParam the id of a control that changed.
constexpr std::uint32_t CALLBACK_WINDOW = 0x00010000;
constexpr std::uint32_t MM_MIXM_CONTROL_CHANGE = 0x3D1;
using DWORD_PTR = std::uintptr_t;

#pragma pack(push, 4)
struct MIXERLINEA {
  std::uint32_t cbStruct;
  std::uint32_t dwDestination;
  std::uint32_t dwSource;
  std::uint32_t dwLineID;
  std::uint32_t fdwLine;
  std::uint32_t dwUser;
  std::uint32_t dwComponentType;
  std::uint32_t cChannels;
  std::uint32_t cConnections;
  std::uint32_t cControls;
  char szShortName[16];
  char szName[64];
  struct {
    std::uint32_t dwType;
    std::uint32_t dwDeviceID;
    std::uint16_t wMid;
    std::uint16_t wPid;
    std::uint32_t vDriverVersion;
    char szPname[32];
  } Target;
};

struct MIXERCONTROLA {
  std::uint32_t cbStruct;
  std::uint32_t dwControlID;
  std::uint32_t dwControlType;
  std::uint32_t fdwControl;
  std::uint32_t cMultipleItems;
  char szShortName[16];
  char szName[64];
  std::int32_t lMinimum;
  std::int32_t lMaximum;
  std::uint32_t dwReserved[11];
};

struct MIXERLINECONTROLSA {
  std::uint32_t cbStruct;
  std::uint32_t dwLineID;
  std::uint32_t dwControlType;  // dwControlID shares this word
  std::uint32_t cControls;
  std::uint32_t cbmxctrl;
  std::uint32_t pamxctrl;  // GlobalLock address of cControls records
};

struct MIXERCONTROLDETAILS {
  std::uint32_t cbStruct;
  std::uint32_t dwControlID;
  std::uint32_t cChannels;
  std::uint32_t cMultipleItems;
  std::uint32_t cbDetails;
  std::uint32_t paDetails;  // GlobalLock address of the detail values
};

struct MIXERCONTROLDETAILS_UNSIGNED {
  std::uint32_t dwValue;
};
#pragma pack(pop)

static_assert(sizeof(MIXERLINEA) == 168);
static_assert(sizeof(MIXERCONTROLA) == 152);
static_assert(sizeof(MIXERLINECONTROLSA) == 24);
static_assert(sizeof(MIXERCONTROLDETAILS) == 24);
static_assert(sizeof(MIXERCONTROLDETAILS_UNSIGNED) == 4);

MMRESULT mixerOpen(HMIXER* phmx, std::uint32_t uMxId, DWORD_PTR dwCallback, DWORD_PTR dwInstance,
                   std::uint32_t fdwOpen);
/// The stand-in's own, not the original API's: begins opening mixer `uMxId`
/// now, on a thread of its own, so that the next mixerOpen of it finds the
/// device opened, or opening, instead of opening it then. Called once, early in
/// start-up, where the original platform has its drivers loaded before the
/// program starts.
void mixerBeginOpen(std::uint32_t uMxId);
MMRESULT mixerGetLineInfoA(HMIXER hmxobj, MIXERLINEA* pmxl, std::uint32_t fdwInfo);
MMRESULT mixerGetLineControlsA(HMIXER hmxobj, MIXERLINECONTROLSA* pmxlc, std::uint32_t fdwControls);
MMRESULT mixerGetControlDetailsA(HMIXER hmxobj, MIXERCONTROLDETAILS* pmxcd, std::uint32_t fdwDetails);
MMRESULT mixerSetControlDetails(HMIXER hmxobj, MIXERCONTROLDETAILS* pmxcd, std::uint32_t fdwDetails);
/// Releases a handle from mixerOpen; MMSYSERR_INVALHANDLE when it is not open.
MMRESULT mixerClose(HMIXER hmx);
