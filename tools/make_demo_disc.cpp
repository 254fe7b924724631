// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the demo disc the run script plays when the machine has no CD drive:
// four short tracks of soft bell arpeggios, each in its own key.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "disc_image_writer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.cue\n", argv[0]);
    return 2;
  }
  using orvex::disc::AddBellNote;
  // Frequencies in Hz: C major, A minor, F major, G major, four notes each.
  const std::vector<std::vector<double>> chords = {
      {261.63, 329.63, 392.00, 523.25},
      {220.00, 261.63, 329.63, 440.00},
      {174.61, 220.00, 261.63, 349.23},
      {196.00, 246.94, 293.66, 392.00},
  };
  constexpr double kTrackSeconds = 8.0;
  constexpr double kStep = 0.5;  // seconds between notes
  std::vector<orvex::disc::ImageTrack> tracks;
  for (const std::vector<double>& chord : chords) {
    orvex::disc::ImageTrack track;
    track.samples.assign(static_cast<std::size_t>(kTrackSeconds * orvex::disc::kSampleRate) * 2, 0);
    for (int n = 0; n * kStep < kTrackSeconds - 1.0; ++n) {
      const double hz = chord[static_cast<std::size_t>(n) % chord.size()];
      const double pan = (n % 2 == 0) ? -0.3 : 0.3;
      AddBellNote(track.samples, hz, n * kStep, 1.5, 0.35, pan);
    }
    tracks.push_back(std::move(track));
  }
  std::filesystem::path cue(argv[1]);
  std::filesystem::create_directories(cue.parent_path().empty() ? "." : cue.parent_path());
  std::string error;
  if (!orvex::disc::WriteBinCue(cue, tracks, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  return 0;
}
