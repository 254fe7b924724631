// SPDX-License-Identifier: GPL-3.0-or-later
// Disc images through the real loader and drive class. The input is the
// image file itself, named with the suffix this target is built for (a CUE
// sheet, a cdrdao .toc, a Nero .nrg), next to a small BIN of four seconds a
// sheet may name as "disc.bin". An image that loads has the first and last
// sectors of each track read; the drive is then asked what the program asks
// of a disc, in both time formats, with seeks to every track and past the
// end, and its tray opened and closed (which reads it again).
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/cd_drive/cdio_drive.h"
#include "platform/disc_image/disc_image.h"
#include "platform/mci/mci_session.h"
#include "platform/playback/retire.h"

#ifndef ORVEX_FUZZ_IMAGE_SUFFIX
#error "build with ORVEX_FUZZ_IMAGE_SUFFIX, the image file's suffix"
#endif

namespace {

constexpr std::size_t kBinFrames = 300;
constexpr std::size_t kBytesPerFrame = 2352;

std::string runFolder;
std::string imagePath;

void WriteFile(const std::string& path, const char* bytes, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes, static_cast<std::streamsize>(size));
  if (!out) std::abort();
}

// The edges of each track, where a layout's arithmetic goes wrong first.
void ReadTrackEdges(const std::string& path) {
  std::string error;
  auto image = platform::disc_image::DiscImage::Load(path, error);
  if (!image) return;
  auto reader = image->openReader(error);
  if (!reader) return;
  const platform::disc::Toc& toc = image->toc();
  std::vector<std::int16_t> sector(platform::mci::kSamplesPerSector * 2);
  for (std::size_t t = 0; t < toc.entries.size(); ++t) {
    const std::int32_t first = toc.entries[t].lsn;
    const std::int32_t end = t + 1 < toc.entries.size() ? toc.entries[t + 1].lsn : toc.leadoutLsn;
    for (std::int32_t lsn : {first, end - 1, end}) reader->read(lsn, 2, sector.data());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/tmp/orvex-fuzz-disc-XXXXXX";
  if (mkdtemp(folder) == nullptr) std::abort();
  runFolder = folder;
  // libFuzzer ends a timed run with exit(), so the folder goes with it.
  std::atexit([] { std::filesystem::remove_all(runFolder); });
  imagePath = std::string(folder) + "/disc" ORVEX_FUZZ_IMAGE_SUFFIX;
  // Quiet sine-ish samples: any content will do, the length is what counts.
  std::vector<char> bin(kBinFrames * kBytesPerFrame);
  for (std::size_t i = 0; i < bin.size(); ++i) bin[i] = static_cast<char>((i * 7) & 0x3f);
  WriteFile(std::string(folder) + "/disc.bin", bin.data(), bin.size());
  unsetenv("ORVEX_TRACE");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  WriteFile(imagePath, reinterpret_cast<const char*>(data), size);
  ReadTrackEdges(imagePath);
  std::string error;
  std::unique_ptr<platform::cd_drive::CdioDrive> drive =
      platform::cd_drive::CdioDrive::Open(imagePath, "null", error);
  if (!drive) return 0;

  platform::mci::MciSession session(
      [&drive](std::string&) -> std::unique_ptr<platform::mci::CdAudioDevice> { return std::move(drive); });
  session.execute("open cdaudio alias cd wait shareable");
  const std::string count = session.execute("status cd number of tracks").reply.value_or("0");
  const unsigned long tracks = std::strtoul(count.c_str(), nullptr, 10);
  session.execute("status cd media present");
  session.execute("status cd length");
  for (unsigned long t = 1; t <= tracks + 1; ++t) {
    const std::string n = std::to_string(t);
    session.execute("status cd length track " + n);
    session.execute("seek cd to " + n);
    session.execute("status cd position");
    session.execute("seek cd to " + n + ":99:59:74");
  }
  session.execute("set cd time format milliseconds");
  const std::string length = session.execute("status cd length").reply.value_or("0");
  session.execute("seek cd to " + length);
  session.execute("status cd position");
  session.execute("seek cd to " + std::to_string(std::strtoull(length.c_str(), nullptr, 10) + 1));
  session.execute("seek cd to 4294967295");
  session.execute("set cd time format tmsf");
  session.execute("set cd door open");
  session.execute("status cd mode");
  session.execute("set cd door closed");
  session.execute("status cd number of tracks");
  session.execute("status cd position");
  session.execute("close all");
  // The drive's door is destroyed on a thread of its own: waited for, it is
  // not half gone at the leak check after the input. One that never ends
  // is a timeout.
  platform::playback::WaitForRetirements(std::chrono::seconds(60));
  return 0;
}
