#include "support/disc_image.h"

#include <cstdlib>
#include <filesystem>

#include "disc_image_writer.h"

namespace testkit {

DiscImages::DiscImages() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orvex-discs-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    error_ = "mkdtemp failed";
    return;
  }
  dir_ = pattern;
  ok_ = write("tones", {440, 660, 880}, kTrackSeconds, tones_) &&
        write("with-data", {440, 0, 880}, kTrackSeconds, withData_);
}

DiscImages::~DiscImages() {
  if (dir_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

bool DiscImages::write(const std::string& name, const std::vector<double>& tones, double trackSeconds,
                       TestDisc& out) {
  std::vector<orvex::disc::ImageTrack> tracks;
  for (double hz : tones) {
    orvex::disc::ImageTrack track;
    if (hz > 0) {
      track.samples = orvex::disc::SineTone(hz, trackSeconds);
    } else {
      track.audio = false;
      track.dataSectors = static_cast<std::int32_t>(trackSeconds * 75);
    }
    tracks.push_back(std::move(track));
  }
  out.cue = (std::filesystem::path(dir_) / (name + ".cue")).string();
  out.tones = tones;
  out.trackSeconds = trackSeconds;
  return orvex::disc::WriteBinCue(out.cue, tracks, error_);
}

}  // namespace testkit
