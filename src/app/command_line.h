// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The command line, orvex-cd-mixer [OPTION]... [IMAGE|DEVICE], as desktop
// programs read theirs. The program reads only what it is to do; the
// IMAGE|DEVICE is handed to the platform, which opens it.
#include <optional>
#include <string>

namespace app {

struct CommandLine {
  enum class Action {
    Run,      // the window, on `device` when one is given
    Help,     // print Usage() on stdout, status 0
    Version,  // print VersionLine() on stdout, status 0
    Refused,  // print `refusal` on stderr, status 2
  };
  Action action = Action::Run;
  std::optional<std::string> device;  // IMAGE|DEVICE as written
  std::string refusal;                // what is wrong, and where help is
};

/// Reads argv: the first -h/--help, -v/--version or unknown option decides,
/// wherever it stands; "--" ends the options.
CommandLine ReadCommandLine(int argc, const char* const* argv);

/// The --help text.
std::string Usage();
/// "orvex-cd-mixer X.Y.Z" and a newline.
std::string VersionLine();
/// A refusal of the command line: one line saying what is wrong, and one
/// pointing at --help.
std::string Refusal(const std::string& what);

}  // namespace app
