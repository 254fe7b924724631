// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the generated seeds of the image targets into FOLDER/<target>/:
// Nero images of each layout and footer from the tests' image writer, with
// tracks of a sector or two so they stay within the inputs' length, and
// the hostile images that once ended a process.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "disc_image_writer.h"

namespace {

using orvex::disc::ImageTrack;
using orvex::disc::NeroLayout;

ImageTrack Tone(double hz, int sectors) {
  ImageTrack track;
  track.samples = orvex::disc::SineTone(hz, sectors / 75.0);
  return track;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path nero = std::filesystem::path(argv[1]) / "nero_image";
  std::filesystem::create_directories(nero);
  ImageTrack data;
  data.audio = false;
  data.dataSectors = 1;
  const std::vector<ImageTrack> tones = {Tone(440, 2), Tone(880, 1)};
  const struct {
    const char* name;
    std::vector<ImageTrack> tracks;
    orvex::disc::NeroOptions options;
  } seeds[] = {
      {"dao_wide.nrg",
       tones,
       {.layout = NeroLayout::DiscAtOnce, .wide = true, .firstPregapSectors = 0, .pregapSectors = 1}},
      {"dao_narrow.nrg",
       tones,
       {.layout = NeroLayout::DiscAtOnce, .wide = false, .firstPregapSectors = 1, .pregapSectors = 0}},
      {"tao_wide.nrg",
       {Tone(440, 1), Tone(660, 1), Tone(880, 1)},
       {.layout = NeroLayout::TrackAtOnce, .wide = true, .firstPregapSectors = 0, .pregapSectors = 0}},
      {"tao_narrow.nrg",
       tones,
       {.layout = NeroLayout::TrackAtOnce, .wide = false, .firstPregapSectors = 0, .pregapSectors = 0}},
      {"data_then_audio.nrg",
       {data, Tone(440, 1)},
       {.layout = NeroLayout::DiscAtOnce, .wide = true, .firstPregapSectors = 0, .pregapSectors = 1}},
  };
  std::string error;
  for (const auto& seed : seeds) {
    if (!orvex::disc::WriteNero(nero / seed.name, seed.tracks, seed.options, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
  }
  for (const orvex::disc::NamedImage& hostile : orvex::disc::HostileNeroImages()) {
    std::FILE* out = std::fopen((nero / hostile.name).c_str(), "wb");
    if (out == nullptr ||
        std::fwrite(hostile.bytes.data(), 1, hostile.bytes.size(), out) != hostile.bytes.size() ||
        std::fclose(out) != 0) {
      std::fprintf(stderr, "cannot write %s\n", (nero / hostile.name).c_str());
      return 1;
    }
  }
  return 0;
}
