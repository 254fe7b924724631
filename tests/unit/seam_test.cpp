// SPDX-License-Identifier: GPL-3.0-or-later
// The seam between the program and the platform, checked on the sources: the
// program includes only the Windows-shaped headers, and the platform never
// includes the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kSource = fs::path(ORVEX_SOURCE_DIR) / "src";

// The part of an include from its first folder of `src`, so a relative
// "../platform/mci/cd_toc.h" is judged as "platform/mci/cd_toc.h".
std::string FromSrc(const std::string& include) {
  for (const char* root : {"platform/", "app/", "cd/", "mixer/"}) {
    const std::size_t at = include.find(root);
    if (at != std::string::npos && (at == 0 || include[at - 1] == '/')) return include.substr(at);
  }
  return include;
}

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Why a program file may not include this, or nullopt when it may.
std::optional<std::string> ProgramMayNot(const std::string& include) {
  static const char* const kSystem[] = {"alsa/", "sys/asoundlib.h", "cdio/", "pulse/"};
  for (const char* prefix : kSystem)
    if (StartsWith(include, prefix)) return "a device library's header";
  const std::string path = FromSrc(include);
  if (!StartsWith(path, "platform/")) return std::nullopt;
  static const char* const kSeam[] = {"platform/mci/mci.h", "platform/mixer/mixer_api.h",
                                      "platform/memory/global_memory.h"};
  for (const char* seam : kSeam)
    if (path == seam) return std::nullopt;
  if (StartsWith(path, "platform/ui/")) return std::nullopt;
  return "a platform header behind the seam";
}

std::optional<std::string> PlatformMayNot(const std::string& include) {
  const std::string path = FromSrc(include);
  for (const char* program : {"app/", "cd/", "mixer/"})
    if (StartsWith(path, program)) return "a program header";
  return std::nullopt;
}

struct Include {
  fs::path file;
  int line = 0;
  std::string target;
};

void SkipBlanks(std::string_view& text) {
  text.remove_prefix(std::min(text.find_first_not_of(" \t"), text.size()));
}

// What an #include line names; nullopt for any other line.
std::optional<std::string> IncludeTarget(std::string_view line) {
  SkipBlanks(line);
  if (!line.starts_with('#')) return std::nullopt;
  line.remove_prefix(1);
  SkipBlanks(line);
  if (!line.starts_with("include")) return std::nullopt;
  line.remove_prefix(std::string_view("include").size());
  SkipBlanks(line);
  if (line.empty() || (line.front() != '"' && line.front() != '<')) return std::nullopt;
  const std::size_t end = line.find(line.front() == '"' ? '"' : '>', 1);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(line.substr(1, end - 1));
}

std::vector<Include> IncludesUnder(const fs::path& folder) {
  std::vector<Include> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path());
    std::string text;
    for (int number = 1; std::getline(in, text); ++number) {
      if (auto target = IncludeTarget(text)) found.push_back({entry.path(), number, *target});
    }
  }
  return found;
}

template <typename Rule>
std::vector<std::string> Breaches(const std::vector<std::string>& folders, Rule rule) {
  std::vector<std::string> breaches;
  for (const std::string& folder : folders) {
    const std::vector<Include> includes = IncludesUnder(kSource / folder);
    EXPECT_FALSE(includes.empty()) << "no includes read under " << (kSource / folder);
    for (const Include& include : includes) {
      if (auto why = rule(include.target)) {
        breaches.push_back(fs::relative(include.file, kSource).string() + ":" + std::to_string(include.line) +
                           " includes " + include.target + ": " + *why);
      }
    }
  }
  return breaches;
}

}  // namespace

TEST(Seam, ProgramIncludesOnlyTheWindowsShapedHeaders) {
  EXPECT_EQ(Breaches({"app", "cd", "mixer"}, ProgramMayNot), std::vector<std::string>{});
}

TEST(Seam, PlatformIncludesNoProgramHeader) {
  EXPECT_EQ(Breaches({"platform"}, PlatformMayNot), std::vector<std::string>{});
}

// The rules themselves, on includes the sources do not have today.
TEST(Seam, RulesTellTheSeamFromWhatLiesBehindIt) {
  struct Case {
    const char* include;
    bool programMay;
    bool platformMay;
  };
  const Case cases[] = {
      {"platform/mci/mci.h", true, true},
      {"platform/mixer/mixer_api.h", true, true},
      {"platform/memory/global_memory.h", true, true},
      {"platform/ui/slider.h", true, true},
      {"../platform/mci/mci.h", true, true},
      {"platform/mci/mci_session.h", false, true},
      {"platform/cd_drive/cdio_drive.h", false, true},
      {"platform/mixer/mixer_device.h", false, true},
      {"platform/mixer_devices/simulated_mixer.h", false, true},
      {"platform/trace.h", false, true},
      {"../../platform/disc/cd_toc.h", false, true},
      {"alsa/asoundlib.h", false, true},
      {"cdio/paranoia/paranoia.h", false, true},
      {"pulse/simple.h", false, true},
      {"app/form4.h", true, false},
      {"cd/readings.h", true, false},
      {"mixer/mixer_panel.h", true, false},
      {"../../mixer/mixer_access.h", true, false},
      {"QWidget", true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(!ProgramMayNot(c.include), c.programMay) << c.include;
    EXPECT_EQ(!PlatformMayNot(c.include), c.platformMay) << c.include;
  }
}

TEST(Seam, ReadsEveryFormOfAnInclude) {
  struct Case {
    const char* line;
    std::optional<std::string> target;
  };
  const Case cases[] = {
      {"#include \"platform/mci/mci.h\"", "platform/mci/mci.h"},
      {"  #  include <alsa/asoundlib.h>  // the PCM", "alsa/asoundlib.h"},
      {"#include\t\"cd/readings.h\"", "cd/readings.h"},
      {"// #include \"platform/trace.h\"", std::nullopt},
      {"#pragma once", std::nullopt},
      {"#include \"unterminated.h", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(IncludeTarget(c.line), c.target) << c.line;
}
