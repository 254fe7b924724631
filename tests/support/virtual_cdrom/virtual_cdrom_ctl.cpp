// SPDX-License-Identifier: GPL-3.0-or-later
// virtual-cdrom-ctl SOCKET [@DEVICE] COMMAND...: one command to the virtual
// CD-ROM drive of a process started with libvirtual-cdrom.so preloaded.
#include <cstdio>
#include <string>

#include "virtual_cdrom_control.h"

namespace {

// Sends one command from the shell to a virtual drive's control socket and prints the answer on
// stdout. The arguments after the socket, and after an optional @DEVICE, are joined by single
// spaces into one command line. The exit status is 0 for an answer, 1 when it begins with
// "error:", which includes a socket that does not answer, and 2 for wrong usage.
constexpr const char* kUsage =
    "usage: virtual-cdrom-ctl SOCKET [@DEVICE] COMMAND\n"
    "  open | close          the tray, as the drive's own button moves it\n"
    "  insert IMAGE.cue      put a disc in (swapped at once when the tray is closed)\n"
    "  remove                take the disc out\n"
    "  unreadable FIRST-LAST [MS]  those sectors fail with a medium error, each failing\n"
    "                        read taking MS (off: none)\n"
    "  wrong FIRST-LAST N    those sectors come back with wrong bytes N more times\n"
    "  slow MS [each|toc]    spin-up before the first read of a disc, or every read, or every TOC read\n"
    "  busy on|off           another program holds the drive: opens fail with EBUSY\n"
    "  log [clear]           the ioctls and MMC commands seen, one a line\n"
    "  hold | release FILE   opens of FILE wait until it is released (60 s at most)\n"
    "  held FILE             how many opens of FILE wait now\n"
    "  status | clear | drives\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  int first = 2;
  std::string device;
  // The "@" is dropped because the VirtualCdromControl constructor puts its own in front of the
  // device.
  if (argv[first][0] == '@') device = argv[first++] + 1;
  std::string command;
  for (int i = first; i < argc; ++i) command += (i > first ? " " : "") + std::string(argv[i]);
  // Catches a call with a device but no command, which the argument count alone lets through.
  if (command.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string reply = testkit::VirtualCdromControl(argv[1], device).send(command);
  std::fputs(reply.c_str(), stdout);
  return reply.starts_with("error:") ? 1 : 0;
}
