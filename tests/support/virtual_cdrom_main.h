// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main() of a test program that runs with the virtual CD-ROM drive
// preloaded: the process starts itself again with the drive library in
// place, then runs its tests under one QApplication, headless unless asked.
#include <string>

namespace testkit {

/// `drives` as RunWithVirtualCdrom takes them; returns main()'s status.
int RunTestsWithVirtualCdrom(int argc, char** argv, const std::string& drives);

}  // namespace testkit
