// SPDX-License-Identifier: GPL-3.0-or-later
// The seam between the program and the platform, checked on the sources: the
// program includes only the Windows-shaped headers, the platform never
// includes the program, and each room of the platform includes only the rooms
// below it and keeps to the namespace of its folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// What each room of the platform may include besides itself and the trace.
// A room missing here may include nothing: a new room says where it stands.
struct Room {
  const char* name;
  std::vector<std::string> mayInclude;  // rooms ("disc") or single headers ("playback/x.h")
};
const Room kRooms[] = {
    {"mci", {"cd_drive/cdio_drive.h"}},  // the factory picks the real drive
    {"disc", {"mci", "libraries"}},
    {"disc_image", {"disc", "mci", "libraries"}},
    {"playback", {"disc", "sound_output", "mci"}},
    {"sound_output", {"disc", "mci", "ui", "libraries"}},
    {"cd_drive", {"disc", "disc_image", "playback", "sound_output", "mci", "libraries"}},
    {"mixer", {"mixer_devices", "memory", "ui"}},
    {"mixer_devices", {"mixer", "disc/c_handles.h", "playback/software_cd_line.h", "libraries"}},
    {"memory", {}},
    {"ui", {}},
    {"libraries", {}},  // the device libraries, opened when first needed
};

// The room of a file under src/platform: its first folder, empty for the platform's top.
std::string RoomOf(const fs::path& fromPlatform) {
  const auto first = fromPlatform.begin();
  return std::next(first) == fromPlatform.end() ? std::string() : first->string();
}

// Why a file in `room` may not include this, or nullopt when it may.
std::optional<std::string> RoomMayNot(const std::string& room, const std::string& include) {
  const std::string path = FromSrc(include);
  if (!StartsWith(path, "platform/") || room.empty()) return std::nullopt;
  const std::string inside = path.substr(std::string_view("platform/").size());
  const std::size_t slash = inside.find('/');
  if (slash == std::string::npos) return std::nullopt;  // the trace, at the top
  const std::string target = inside.substr(0, slash);
  if (target == room) return std::nullopt;
  for (const Room& r : kRooms) {
    if (room != r.name) continue;
    for (const std::string& allowed : r.mayInclude)
      if (allowed == target || allowed == inside) return std::nullopt;
    return "room " + room + " may not include room " + target;
  }
  return "room " + room + " is not in the table of rooms";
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

// What a line opening a namespace of the platform names ("platform::disc");
// nullopt for any other line.
std::optional<std::string> PlatformNamespace(std::string_view line) {
  SkipBlanks(line);
  if (!line.starts_with("namespace")) return std::nullopt;
  line.remove_prefix(std::string_view("namespace").size());
  SkipBlanks(line);
  const std::string_view name = line.substr(0, line.find_first_of(" \t{"));
  if (name != "platform" && !name.starts_with("platform::")) return std::nullopt;
  return std::string(name);
}

// Why a file in `room` may not open this namespace, or nullopt when it may:
// a room's code is in the namespace of its folder (or one inside it), the
// platform's top in `platform` itself.
std::optional<std::string> NamespaceMayNot(const std::string& room, const std::string& name) {
  const std::string own = room.empty() ? "platform" : "platform::" + room;
  if (name == own || (!room.empty() && StartsWith(name, own + "::"))) return std::nullopt;
  return "opens " + name + " instead of " + own;
}

// Each line of the files under `folder` that `read` names something on.
template <typename Reader>
std::vector<Include> LinesUnder(const fs::path& folder, Reader read) {
  std::vector<Include> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path());
    std::string text;
    for (int number = 1; std::getline(in, text); ++number) {
      if (auto target = read(text)) found.push_back({entry.path(), number, *target});
    }
  }
  return found;
}

std::vector<Include> IncludesUnder(const fs::path& folder) { return LinesUnder(folder, IncludeTarget); }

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

TEST(Seam, EachPlatformRoomIncludesOnlyTheRoomsBelowIt) {
  std::vector<std::string> breaches;
  const fs::path platform = kSource / "platform";
  for (const Include& include : IncludesUnder(platform)) {
    const std::string room = RoomOf(fs::relative(include.file, platform));
    if (auto why = RoomMayNot(room, include.target))
      breaches.push_back(fs::relative(include.file, kSource).string() + ":" + std::to_string(include.line) +
                         " includes " + include.target + ": " + *why);
  }
  EXPECT_EQ(breaches, std::vector<std::string>{});
}

TEST(Seam, EachPlatformRoomKeepsToTheNamespaceOfItsFolder) {
  std::vector<std::string> breaches;
  const fs::path platform = kSource / "platform";
  const std::vector<Include> opened = LinesUnder(platform, PlatformNamespace);
  EXPECT_FALSE(opened.empty()) << "no namespace read under " << platform;
  for (const Include& line : opened) {
    const std::string room = RoomOf(fs::relative(line.file, platform));
    if (auto why = NamespaceMayNot(room, line.target))
      breaches.push_back(fs::relative(line.file, kSource).string() + ":" + std::to_string(line.line) + " " + *why);
  }
  EXPECT_EQ(breaches, std::vector<std::string>{});
}

TEST(Seam, NamespaceRulesTellARoomsOwnFromAnothers) {
  struct Case {
    const char* room;
    const char* name;
    bool may;
  };
  const Case cases[] = {
      {"playback", "platform::playback", true},
      {"playback", "platform::cd_drive", false},
      {"mixer_devices", "platform::mixer_devices::alsa", true},
      {"mixer", "platform::mixer_devices", false},  // a longer name is another room
      {"disc", "platform", false},
      {"", "platform", true},
      {"", "platform::mci", false},
  };
  for (const Case& c : cases) EXPECT_EQ(!NamespaceMayNot(c.room, c.name), c.may) << c.room << " " << c.name;
  struct Line {
    const char* text;
    std::optional<std::string> name;
  };
  const Line lines[] = {
      {"namespace platform::disc_image {", "platform::disc_image"},
      {"namespace platform {", "platform"},
      {"  namespace\tplatform::mixer_devices::alsa{", "platform::mixer_devices::alsa"},
      {"namespace {", std::nullopt},
      {"namespace platformer {", std::nullopt},
      {"}  // namespace platform::disc", std::nullopt},
      {"namespace fs = std::filesystem;", std::nullopt},
  };
  for (const Line& l : lines) EXPECT_EQ(PlatformNamespace(l.text), l.name) << l.text;
}

TEST(Seam, RoomRulesTellAllowedFromCrossed) {
  struct Case {
    const char* room;
    const char* include;
    bool may;
  };
  const Case cases[] = {
      {"disc_image", "platform/disc/cd_toc.h", true},
      {"disc_image", "platform/playback/playback_engine.h", false},  // a reader never drives the engine
      {"sound_output", "platform/mixer/mixer_api.h", false},         // an output knows no mixer
      {"sound_output", "platform/ui/notice.h", true},
      {"playback", "platform/mixer_devices/alsa_mixer.h", false},
      {"playback", "platform/sound_output/sound_output.h", true},
      {"disc", "platform/cd_drive/cdio_drive.h", false},
      {"mixer_devices", "platform/playback/software_cd_line.h", true},
      {"mixer_devices", "platform/playback/playback_engine.h", false},
      {"mci", "platform/cd_drive/cdio_drive.h", true},
      {"mci", "platform/cd_drive/disc_door.h", false},
      {"cd_drive", "platform/cd_drive/disc_door.h", true},
      {"cd_drive", "platform/trace.h", true},
      {"new_room", "platform/mci/mci.h", false},
      {"memory", "QWidget", true},
  };
  for (const Case& c : cases) EXPECT_EQ(!RoomMayNot(c.room, c.include), c.may) << c.room << " " << c.include;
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
      {"app/main_window.h", true, false},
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
