// SPDX-License-Identifier: GPL-3.0-or-later
// What the player's reader thread spends on one minute of a disc image:
// the same audio as one BIN under a sheet and as one FLAC per track, read
// through DiscImage in the batches the playback engine asks for. And what
// "open cdaudio" spends on those images: the door that loads them on its
// loader thread, beside the load on the caller it replaced. And the same
// audio as cdrdao writes it, big-endian under a .toc: read through the
// program's own reader, its open beside libcdio's cdrdao driver's.
#include <benchmark/benchmark.h>
#include <cdio/cdio.h>
#include <sndfile.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/cd_drive/disc_door.h"
#include "platform/disc/c_handles.h"
#include "platform/disc/cd_toc.h"
#include "platform/disc_image/disc_image.h"
#include "platform/libraries/cdio.h"
#include "platform/mci/cd_audio_device.h"

namespace {

namespace cd_drive = platform::cd_drive;
namespace disc_image = platform::disc_image;
namespace disc = platform::disc;
constexpr int kTracks = 4;
constexpr int kSectorsPerTrack = 60 * 75 / kTracks;  // one minute in all
constexpr int kBatch = 40;                           // sectors a refill reads

class Images {
 public:
  Images() {
    char pattern[] = "/tmp/orvex-image-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    std::string bin, be, binSheet = "FILE \"disc.bin\" BINARY\n", flacSheet, toc = "CD_DA\n";
    for (int t = 0; t < kTracks; ++t) {
      // Music-like enough for FLAC to work at it: two detuned tones and a beat.
      std::vector<std::int16_t> s;
      for (int i = 0; i < kSectorsPerTrack * platform::mci::kPcmFramesPerSector; ++i) {
        const double x = i / 44100.0;
        const double v = 0.3 * std::sin(2 * M_PI * (220 + 55 * t) * x) +
                         0.2 * std::sin(2 * M_PI * 331 * x) * std::exp(-std::fmod(x, 0.5) * 6);
        s.push_back(static_cast<std::int16_t>(v * 32767));
        s.push_back(static_cast<std::int16_t>(v * 30000));
      }
      bin.append(reinterpret_cast<const char*>(s.data()), s.size() * 2);
      for (std::int16_t v : s) {
        be += static_cast<char>(static_cast<std::uint16_t>(v) >> 8);
        be += static_cast<char>(v & 0xff);
      }
      const int start = t * kSectorsPerTrack;
      // An absolute name: libcdio looks for a relative one from the current folder.
      char file[64];
      std::snprintf(file, sizeof file, "\" %02d:%02d:%02d %02d:%02d:%02d\n", start / 4500, start / 75 % 60,
                    start % 75, kSectorsPerTrack / 4500, kSectorsPerTrack / 75 % 60, kSectorsPerTrack % 75);
      toc += "// Track " + std::to_string(t + 1) + "\nTRACK AUDIO\nNO COPY\nFILE \"" +
             (dir_ / "disc.be").string() + file;
      char index[64];
      std::snprintf(index, sizeof index, "TRACK %02d AUDIO\nINDEX 01 %02d:%02d:%02d\n", t + 1, start / 4500,
                    start / 75 % 60, start % 75);
      binSheet += index;
      const std::string flac = std::to_string(t + 1) + ".flac";
      SF_INFO info{};
      info.samplerate = 44100;
      info.channels = 2;
      info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
      SNDFILE* f = sf_open((dir_ / flac).c_str(), SFM_WRITE, &info);
      if (f == nullptr) return;
      sf_writef_short(f, s.data(), static_cast<sf_count_t>(s.size() / 2));
      sf_close(f);
      std::snprintf(index, sizeof index, "TRACK %02d AUDIO\nINDEX 01 00:00:00\n", t + 1);
      flacSheet += "FILE \"" + flac + "\" WAVE\n" + index;
    }
    std::ofstream(dir_ / "disc.bin", std::ios::binary) << bin;
    std::ofstream(dir_ / "disc.be", std::ios::binary) << be;
    std::ofstream(dir_ / "disc.toc") << toc;
    std::ofstream(dir_ / "bin.cue") << binSheet;
    std::ofstream(dir_ / "flac.cue") << flacSheet;
    ok_ = true;
  }
  ~Images() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  bool ok() const { return ok_; }
  std::string sheet(const char* name) const { return (dir_ / name).string(); }

 private:
  std::filesystem::path dir_;
  bool ok_ = false;
};

const Images& TheImages() {
  static const Images images;
  return images;
}

// One iteration: the engine's open of a reader, then one minute of sectors.
void ReadMinute(benchmark::State& state, const char* sheet) {
  if (!TheImages().ok()) {
    state.SkipWithError("cannot write the images");
    return;
  }
  std::string error;
  auto image = disc_image::DiscImage::Load(TheImages().sheet(sheet), error);
  if (!image) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::vector<std::int16_t> buffer(static_cast<std::size_t>(kBatch) * platform::mci::kSamplesPerSector);
  const int total = image->toc().leadoutLsn;
  for (auto _ : state) {
    auto reader = image->openReader(error);
    for (int lsn = 0; lsn < total; lsn += kBatch) {
      benchmark::DoNotOptimize(reader->read(lsn, std::min(kBatch, total - lsn), buffer.data()));
    }
  }
  state.SetLabel("per minute of audio");
}

void BM_ImageMinuteBin(benchmark::State& state) { ReadMinute(state, "bin.cue"); }
void BM_ImageMinuteFlacPerTrack(benchmark::State& state) { ReadMinute(state, "flac.cue"); }
void BM_ImageMinuteToc(benchmark::State& state) { ReadMinute(state, "disc.toc"); }
BENCHMARK(BM_ImageMinuteBin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageMinuteFlacPerTrack)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageMinuteToc)->Unit(benchmark::kMillisecond);

// The reference: the image loaded on the caller.
void LoadOnCaller(benchmark::State& state, const char* sheet) {
  std::string error;
  for (auto _ : state) {
    if (!disc_image::DiscImage::Load(TheImages().sheet(sheet), error)) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
}

// The door's open, its first look and its end: a loader thread started,
// waited for and joined.
void LoadThroughDoor(benchmark::State& state, const char* sheet) {
  std::string error;
  for (auto _ : state) {
    auto door = cd_drive::ImageDoor::Open(TheImages().sheet(sheet), cd_drive::ImageDoor::kLoadWait, error);
    if (!door || door->look().disc != cd_drive::DoorEvent::Disc::Loaded) {
      state.SkipWithError(door ? "not loaded within the wait" : error.c_str());
      return;
    }
  }
}

void BM_ImageOpenOnCaller_Bin(benchmark::State& state) { LoadOnCaller(state, "bin.cue"); }
void BM_ImageOpenThroughDoor_Bin(benchmark::State& state) { LoadThroughDoor(state, "bin.cue"); }
void BM_ImageOpenOnCaller_FlacPerTrack(benchmark::State& state) { LoadOnCaller(state, "flac.cue"); }
void BM_ImageOpenThroughDoor_FlacPerTrack(benchmark::State& state) { LoadThroughDoor(state, "flac.cue"); }
BENCHMARK(BM_ImageOpenOnCaller_Bin)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ImageOpenThroughDoor_Bin)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ImageOpenOnCaller_FlacPerTrack)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ImageOpenThroughDoor_FlacPerTrack)->Unit(benchmark::kMicrosecond);

void BM_ImageOpenOnCaller_Toc(benchmark::State& state) { LoadOnCaller(state, "disc.toc"); }
BENCHMARK(BM_ImageOpenOnCaller_Toc)->Unit(benchmark::kMicrosecond);

// The reference for the .toc: libcdio's cdrdao driver, which read .toc files
// before, opening it and giving its table of contents.
void BM_ImageOpenLibcdio_Toc(benchmark::State& state) {
  // Loading the platform's table routes libcdio's log to stderr.
  if (!platform::libraries::CdioLibrary()) {
    state.SkipWithError(platform::libraries::CdioLibrary().error().c_str());
    return;
  }
  const std::string path = TheImages().sheet("disc.toc");
  std::string error;
  for (auto _ : state) {
    disc::CdioPtr cdio(cdio_open(path.c_str(), DRIVER_CDRDAO));
    if (!cdio || !disc::ReadToc(cdio.get(), error)) {
      state.SkipWithError(cdio ? error.c_str() : "libcdio does not read the .toc");
      return;
    }
  }
}
BENCHMARK(BM_ImageOpenLibcdio_Toc)->Unit(benchmark::kMicrosecond);

}  // namespace
