// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/command_line.h"

#include <string_view>

namespace app {
namespace {
// Turns the program's arguments into one CommandLine value and builds the texts that go with it.
// Nothing here prints or exits: the caller acts on the returned action, and a refused line already
// carries its finished two-line message.
constexpr const char* kProgram = "orvex-cd-mixer";
}  // namespace

std::string Refusal(const std::string& what) {
  return std::string(kProgram) + ": " + what + "\nTry '" + kProgram + " --help' for more information.\n";
}

CommandLine ReadCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  // Counts every name, though only the first two are kept: a.cue b.cue c.cue ends at 3, and the
  // refusal quotes b.cue.
  int names = 0;
  std::string_view second;
  bool options = true;
  // Options count wherever they stand, as getopt permutes them.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Only the first -- ends the options; a second one is taken as a name.
    if (options && arg == "--") {
      options = false;
    } else if (options && arg.size() > 1 && arg.starts_with('-')) {  // "-" alone is a name
      if (arg == "-h" || arg == "--help") return {CommandLine::Action::Help, {}, {}};
      if (arg == "-v" || arg == "--version") return {CommandLine::Action::Version, {}, {}};
      return {CommandLine::Action::Refused, {}, Refusal("unknown option '" + std::string(arg) + "'")};
    } else if (++names == 1) {
      line.device = std::string(arg);
    } else if (names == 2) {
      second = arg;
    }
  }
  // Tested after the loop, so --help or an unknown option that follows two names still decides the
  // result.
  if (names > 1)
    return {CommandLine::Action::Refused,
            {},
            Refusal("one IMAGE or DEVICE at most, not also '" + std::string(second) + "'")};
  return line;
}

std::string Usage() {
  return std::string("Usage: ") + kProgram + " [OPTION]... [IMAGE|DEVICE]\n" +
         R"(An audio CD player and sound-card mixer in one window.

IMAGE|DEVICE is what the CD player opens, in place of the one ORVEX_CDAUDIO
names: a disc image (.cue, .toc or .nrg), a file:// URI of one, or a CD
drive's device node (/dev/sr0) or cdda:// URI (cdda://sr0/). When a copy of the program runs already, its
window is shown, and an image given goes into its drive as a new disc.

  -h, --help     show this help and exit
  -v, --version  show the version and exit

The devices are chosen in the environment (ORVEX_CDAUDIO, ORVEX_PCM,
ORVEX_MIXER); see orvex-cd-mixer(1).
)";
}

std::string VersionLine() { return std::string(kProgram) + " " + ORVEX_VERSION + "\n"; }

}  // namespace app
