// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The test side of the virtual CD-ROM drive (libvirtual-cdrom.so): where the
// library is, how to preload it, and the drive's control channel.
#include <chrono>
#include <string>
#include <vector>

namespace testkit {

/// libvirtual-cdrom.so in the build tree.
std::string VirtualCdromLibrary();

/// An LD_PRELOAD value that loads the virtual drive into a child process.
/// In a sanitizer build the sanitizer's runtime has to come first, so it is
/// put in front when this process has one.
std::string VirtualCdromPreload();

/// For a test program's main(): unless this process already has the virtual
/// drive, runs the program again in its place with the library preloaded,
/// `drives` as its ORVEX_VIRTUAL_CDROM and a control socket of its own. In
/// the process that has it, LD_PRELOAD is cleared so that the test's own
/// children (sound servers, pactl) run without it. False when the exec failed.
bool RunWithVirtualCdrom(char** argv, const std::string& drives);

/// The control socket RunWithVirtualCdrom gave this process.
std::string VirtualCdromSocket();

/// Commands to one drive of a process that has the library loaded, over the
/// socket named by ORVEX_VIRTUAL_CDROM_CONTROL there. Every call has a deadline.
class VirtualCdromControl {
 public:
  /// `device` picks a drive when the process has more than one; empty: the first.
  explicit VirtualCdromControl(std::string socketPath, std::string device = {});

  /// Sends one command line and returns the answer ("ok\n", "error: ...\n",
  /// or the lines asked for); "error: ..." also when the socket does not answer.
  std::string send(const std::string& command, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  /// True when the command answered "ok".
  bool run(const std::string& command) const { return send(command) == "ok\n"; }
  /// Waits until the library answers on the socket.
  bool waitReady(std::chrono::milliseconds timeout) const;

  bool openTray() const { return run("open"); }
  bool closeTray() const { return run("close"); }
  bool insert(const std::string& cue) const { return run("insert " + cue); }
  bool remove() const { return run("remove"); }
  /// Sector addresses as in the table of contents (track 1 starts at 0).
  /// `ms`: how long each failing read takes (a drive's own retries).
  bool unreadable(int first, int last, int ms = 0) const;
  bool wrong(int first, int last, int reads) const;
  /// `which`: "" a spin-up before the first read of each disc, "each" every
  /// read, "toc" every read of the table of contents.
  bool slow(int ms, const std::string& which = {}) const;
  bool busy(bool on) const { return run(on ? "busy on" : "busy off"); }
  /// The ioctls and MMC commands the drive has seen, one a line, oldest first.
  std::vector<std::string> log() const;
  bool clearLog() const { return run("log clear"); }
  /// True when some line of the log contains `text`.
  bool logged(const std::string& text) const;

  /// Opens of `path`, a file of any kind, wait until release(), as on a hung
  /// file system; the drive named at construction plays no part.
  bool hold(const std::string& path) const { return run("hold " + path); }
  bool release(const std::string& path) const { return run("release " + path); }
  /// How many opens of `path` wait now; -1 when the library does not answer.
  int heldOpens(const std::string& path) const;

 private:
  std::string socket_;
  std::string prefix_;
};

}  // namespace testkit
