// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What "open cdaudio" opens when the command line names it, and the disc a
// later start or the desktop puts into the drive of the running copy.
#include <optional>
#include <string>
#include <string_view>

namespace platform::mci {

/// Longest IMAGE|DEVICE taken, in bytes: a path the kernel can open.
constexpr std::size_t kMostSourceBytes = 4096;

/// Reads IMAGE|DEVICE as a command line or a file manager gives it:
/// "sim:OPTIONS" as it is; a local file:// URI (file:/P, file:///P,
/// file://localhost/P), percent-decoded; an audio CD as gvfs names it
/// (cdda://sr0/, or its FUSE folder .../gvfs/cdda:host=sr0), its drive
/// /dev/sr0; anything else a path, made absolute
/// so that it names the same file in another process. False with `error`
/// for another scheme, another host, a bad escape, a NUL, or an empty text.
bool ReadCdAudioSource(std::string_view text, std::string& source, std::string& error);

/// The file:// URI of the absolute path `path`, every byte but the
/// unreserved ones and "/" percent-encoded; ReadCdAudioSource reads it back.
std::string FileUri(std::string_view path);

/// True when `source` ends in the suffix of a disc image format the drive
/// reads (.cue, .toc, .nrg; any case).
bool NamesDiscImage(std::string_view source);

/// From now on "open cdaudio" opens `source`, a value ReadCdAudioSource
/// gave, whatever ORVEX_CDAUDIO says; nullopt: ORVEX_CDAUDIO again.
void SetCdAudioSource(std::optional<std::string> source);
/// The source SetCdAudioSource set last.
std::optional<std::string> CdAudioSource();

/// Puts the disc image `text` names (read as ReadCdAudioSource reads it)
/// into the CD device as if it had been put in its tray: the open device's
/// drive holds it from its next look on; with no device open, the next
/// "open cdaudio" opens it. False with `error` when `text` names no disc
/// image or the open device takes none.
bool InsertCdAudioDisc(const std::string& text, std::string& error);

}  // namespace platform::mci
