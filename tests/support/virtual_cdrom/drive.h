// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One virtual CD-ROM drive as the kernel's cdrom layer and the drive's own
// firmware would answer: the cdrom ioctls, the MMC commands that come through
// SG_IO and CDROM_SEND_PACKET, cooked reads, and the tray, lock and open
// counts behind them. The answers are those an ordinary (unprivileged) user
// gets on Linux.
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "disc.h"

namespace vcd {

/// One open file description of the device.
struct OpenFile {
  int flags = 0;
  std::int64_t position = 0;  // bytes, for read() and lseek()
};

class Drive {
 public:
  /// `paths` are the device names that lead to this drive; `minor` its sr number.
  Drive(std::vector<std::string> paths, int minor);

  const std::vector<std::string>& paths() const { return paths_; }
  int minor() const { return minor_; }

  /// The kernel side. Each returns what the system call returns, or -errno.
  int open(int flags);
  void release(const OpenFile& file);
  long ioctl(OpenFile& file, unsigned long request, void* arg);
  long read(OpenFile& file, void* buf, std::size_t count, std::int64_t offset);
  std::int64_t size();  // bytes of the data tracks' cooked sectors, for lseek(SEEK_END)

  /// One command of the control channel; the reply, ending in a newline.
  std::string control(const std::string& command);
  /// Loads a disc at start-up (the tray closed on it); false and `error` on failure.
  bool load(const std::string& cuePath, std::string& error);

 private:
  struct Sense {
    std::uint8_t key = 0, asc = 0, ascq = 0;
  };
  enum class Tray { Closed, Open };

  // Reads `count` sectors into `out` with `part` picking the bytes of each
  // (see drive.cpp); applies the spin-up, the delay and the faults.
  enum class Part { Raw, Audio, Mode1, Mode2, ReadCd };
  int readSectors(std::int32_t lba, std::int32_t count, Part part, std::uint8_t readCdFlags, int expectedType,
                  std::vector<std::uint8_t>& out, Sense& sense);

  // Each MMC command and cdrom ioctl the drive serves is one row of a table
  // in drive.cpp, with one handler below.
  struct MmcCommand;
  struct MmcCall;
  struct IoctlRequest;
  struct IoctlCall;
  struct ControlVerb;
  static const MmcCommand* findMmcCommand(std::uint8_t opcode);
  static const IoctlRequest* findIoctl(unsigned long request);
  static const ControlVerb* findControlVerb(const std::string& verb);

  // MMC, `via` SG_IO or CDROM_SEND_PACKET: returns the SCSI status (0 good,
  // 2 check condition) or -errno.
  int mmc(const OpenFile& file, const std::uint8_t* cdb, std::uint8_t* data, std::uint32_t dataLength,
          std::uint32_t& transferred, Sense& sense, const std::string& via);
  int answerMmc(const MmcCommand* command, const std::uint8_t* cdb, std::uint8_t* data, std::uint32_t dataLength,
                std::uint32_t& transferred, Sense& sense);
  long sgIo(const OpenFile& file, void* arg);
  long sendPacket(const OpenFile& file, void* arg);
  long cdromIoctl(unsigned long request, void* arg, std::string& name);

  // The MMC handlers. The reads run without the state lock (they sleep),
  // the rest with it.
  int mmcReadCd(MmcCall& call);
  int mmcReadCdMsf(MmcCall& call);
  int mmcRead10(MmcCall& call);
  int mmcReadInto(MmcCall& call, std::int32_t lba, std::int32_t count, int type, std::uint8_t flags, Part part);
  int mmcAccept(MmcCall& call);
  int mmcRequestSense(MmcCall& call);
  int mmcInquiry(MmcCall& call);
  int mmcModeSense(MmcCall& call);
  int mmcStartStopUnit(MmcCall& call);
  int mmcPreventAllowRemoval(MmcCall& call);
  int mmcReadCapacity(MmcCall& call);
  int mmcReadSubChannel(MmcCall& call);
  int mmcReadToc(MmcCall& call);
  int mmcGetConfiguration(MmcCall& call);
  int mmcGetEventStatus(MmcCall& call);
  int mmcReadDiscInformation(MmcCall& call);
  int mmcReadDvdStructure(MmcCall& call);
  int mmcMechanismStatus(MmcCall& call);

  // The cdrom ioctl handlers, each with the state lock in `call`.
  long ioctlReturnValue(IoctlCall& call);
  long ioctlPutValue(IoctlCall& call);
  long ioctlDriveStatus(IoctlCall& call);
  long ioctlDiscStatus(IoctlCall& call);
  long ioctlMediaChanged(IoctlCall& call);
  long ioctlTimedMediaChange(IoctlCall& call);
  long ioctlEject(IoctlCall& call);
  long ioctlCloseTray(IoctlCall& call);
  long ioctlLockDoor(IoctlCall& call);
  long ioctlTocHeader(IoctlCall& call);
  long ioctlTocEntry(IoctlCall& call);
  long ioctlReadAudio(IoctlCall& call);
  long ioctlReadSector(IoctlCall& call);
  long ioctlMultiSession(IoctlCall& call);
  long ioctlSubChannel(IoctlCall& call);
  long ioctlCatalogNumber(IoctlCall& call);
  long ioctlSelectSpeed(IoctlCall& call);
  long ioctlVolumeRead(IoctlCall& call);
  long ioctlDvdStructure(IoctlCall& call);
  long ioctlScsiIdLun(IoctlCall& call);
  long ioctlDiskSize(IoctlCall& call);
  long ioctlRead(std::int32_t lba, std::int32_t count, Part part, std::uint8_t* to);

  // The control channel's verbs: the reply to the rest of the line.
  std::string controlInsert(const std::string& rest);
  std::string controlOpen(const std::string& rest);
  std::string controlClose(const std::string& rest);
  std::string controlRemove(const std::string& rest);
  std::string controlUnreadable(const std::string& rest);
  std::string controlWrong(const std::string& rest);
  std::string controlSlow(const std::string& rest);
  std::string controlBusy(const std::string& rest);
  std::string controlLog(const std::string& rest);
  std::string controlStatus(const std::string& rest);
  std::string controlClear(const std::string& rest);

  // With mu_ held.
  bool discPresent() const { return tray_ == Tray::Closed && disc_ != nullptr; }
  Sense notReady() const;
  void mediaChanged();
  void log(const std::string& line);
  void moveTray(Tray to);
  std::chrono::milliseconds takeReadDelay();

  const std::vector<std::string> paths_;
  const int minor_;

  // Held for every open, close, ioctl and read of the device, as the sr
  // driver holds its device lock: one command at a time, a slow one
  // holds up the rest.
  std::mutex io_;

  // The drive's state; the control channel needs only this one.
  std::mutex mu_;
  std::shared_ptr<const Disc> disc_;
  Tray tray_ = Tray::Closed;
  int useCount_ = 0;
  bool prevent_ = false;     // medium removal prevented (the door locked)
  bool keepLocked_ = false;  // locked by CDROM_LOCKDOOR
  bool busy_ = false;        // another program holds the drive
  bool changedForIoctl_ = false;
  std::int64_t lastChangeMs_ = 0;
  int mediaEvent_ = 0;  // GET EVENT STATUS media event waiting: 2 new media, 3 removal
  Sense lastSense_;
  struct Range {
    std::int32_t first, last;
    int ms;  // how long the drive tries before it gives up on them
  };
  std::vector<Range> unreadable_;
  std::map<std::int32_t, int> wrongReads_;  // sector -> reads still to come back wrong
  std::uint32_t noise_ = 0x1234567;
  int spinUpMs_ = 0;  // the first sector read after a load waits this long
  bool spunUp_ = true;
  int eachReadMs_ = 0;  // every sector read waits this long
  int tocMs_ = 0;       // every TOC read waits this long
  std::deque<std::string> log_;
};

}  // namespace vcd
