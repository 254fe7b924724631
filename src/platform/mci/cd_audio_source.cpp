// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/mci/cd_audio_source.h"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "platform/cd_drive/cdio_drive.h"

namespace platform::mci {
namespace {

// Turns the text a user or the desktop gives for a CD source into one normal form, and keeps the
// source chosen for the process. ReadCdAudioSource sorts the text by its shape: simulator options,
// a gvfs audio CD, a file URI, or a plain path. The helpers above it check schemes, decode percent
// escapes and build drive nodes, and each reports a refusal through the error string. FileUri does
// the reverse for absolute paths. The chosen source is shared between threads, so its setter and
// getter both take this mutex.
std::mutex sourceMutex;
std::optional<std::string> givenSource;  // under sourceMutex

// ASCII only, whatever the locale says of other bytes.
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAlnum(char c) { return IsAlpha(c) || (c >= '0' && c <= '9'); }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  // The sizes must match first: std::equal is given no end for b and would read past a shorter
  // one.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "scheme:" at the start, as RFC 3986 spells a scheme.
bool HasScheme(std::string_view text, std::string_view& scheme) {
  const std::size_t colon = text.find(':');
  // A colon at the very start leaves no scheme, and a scheme begins with a letter, so "/a:b" is
  // not taken for one.
  if (colon == std::string_view::npos || colon == 0 || !IsAlpha(text[0])) return false;
  for (char c : text.substr(0, colon)) {
    if (!IsAlnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  scheme = text.substr(0, colon);
  return true;
}

// A file: URI to its path; RFC 8089's forms without a host or with "localhost".
bool DecodeFileUri(std::string_view uri, std::string& path, std::string& error) {
  std::string_view rest = uri.substr(std::string_view("file:").size());
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !EqualNoCase(host, "localhost")) {
      error = "a file on another host";
      return false;
    }
    if (slash == std::string_view::npos) {
      error = "a URI that names no file";
      return false;
    }
    // Drops the host but keeps the slash, which is the first byte of the absolute path.
    rest.remove_prefix(slash);
  } else if (!rest.starts_with('/')) {
    error = "a file URI without an absolute path";
    return false;
  }
  path.clear();
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    // FileUri escapes both characters, so a file name that holds them arrives as %3F or %23 and is
    // accepted.
    if (c == '?' || c == '#') {
      error = "a file URI with a query or a fragment";
      return false;
    }
    if (c != '%') {
      path += c;
      continue;
    }
    // Both digits must lie inside the text; a "%4" at the end leaves high at -1, and low follows
    // it. For "%20", high is 2 and low is 0, which gives byte 32, a space.
    const int high = i + 2 < rest.size() ? HexDigit(rest[i + 1]) : -1;
    const int low = high >= 0 ? HexDigit(rest[i + 2]) : -1;
    if (low < 0) {
      error = "a bad escape: % takes two hex digits";
      return false;
    }
    const char byte = static_cast<char>(high * 16 + low);
    if (byte == '\0') {
      error = "an escaped NUL";
      return false;
    }
    path += byte;
    // Skips the two digits; the loop's own step then moves past the last of them.
    i += 2;
  }
  return true;
}

// A drive's name as gvfs gives it ("sr0"), at most one "/" after it: its node.
bool DriveOfCddaHost(std::string_view host, std::string& source, std::string& error) {
  // Removes a single slash, so "sr0/" becomes "sr0" while "sr0//" keeps one and is refused below.
  // As neither "/" nor "." is allowed in the name, the result is an entry directly in /dev.
  if (host.ends_with('/')) host.remove_suffix(1);
  if (host.empty() ||
      !std::all_of(host.begin(), host.end(), [](char c) { return IsAlnum(c) || c == '_' || c == '-'; })) {
    error = "an audio CD that names no drive";
    return false;
  }
  source = "/dev/" + std::string(host);
  return true;
}

}  // namespace

bool ReadCdAudioSource(std::string_view text, std::string& source, std::string& error) {
  error.clear();
  if (text.empty()) {
    error = "an empty name";
    return false;
  }
  if (text.size() > kMostSourceBytes) {
    error = "a name longer than " + std::to_string(kMostSourceBytes) + " bytes";
    return false;
  }
  if (text.find('\0') != std::string_view::npos) {
    error = "a name with a NUL";
    return false;
  }
  // Simulator options must leave before the path handling, which would put the current folder in
  // front of them.
  if (text.starts_with("sim:")) {
    source = text;
    return true;
  }
  // An audio CD as the desktop hands it over: gvfs's cdda://sr0/, or the
  // folder its FUSE mount shows for it.
  constexpr std::string_view kCddaFolder = "/gvfs/cdda:host=";
  // The path form needs a leading slash and uses the last match:
  // "/run/user/1000/gvfs/cdda:host=sr0" gives "/dev/sr0". A file inside that folder is refused,
  // since its name adds a slash to the drive's.
  if (const std::size_t folder = text.rfind(kCddaFolder);
      text.starts_with('/') && folder != std::string_view::npos)
    return DriveOfCddaHost(text.substr(folder + kCddaFolder.size()), source, error);
  std::string_view scheme;
  std::string path;
  if (HasScheme(text, scheme) && EqualNoCase(scheme, "cdda") && text.substr(scheme.size()).starts_with("://"))
    return DriveOfCddaHost(text.substr(scheme.size() + 3), source, error);
  if (HasScheme(text, scheme) && EqualNoCase(scheme, "file")) {
    if (!DecodeFileUri(text, path, error)) return false;
  } else if (HasScheme(text, scheme) && text.substr(scheme.size()).starts_with("://")) {
    error = "a " + std::string(scheme) + ": URI; only local files and drives are opened";
    return false;
  } else {
    // A name with a colon but no "://", such as "disc:1.cue", also lands here and is a plain file
    // name.
    path = text;
  }
  std::error_code failed;
  // This puts the current folder before a relative path; the file itself need not exist yet.
  const std::filesystem::path absolute = std::filesystem::absolute(path, failed);
  if (failed) {
    error = "no folder to take it from: " + failed.message();
    return false;
  }
  source = absolute.string();
  return true;
}

std::string FileUri(std::string_view path) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const char c : path) {
    // Unsigned, because a negative char would give a negative index into kHex. Byte 233 splits
    // into 14 and 9 and is written as "%E9".
    const auto byte = static_cast<unsigned char>(c);
    if (IsAlnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      uri += c;
    } else {
      uri += '%';
      uri += kHex[byte >> 4];
      uri += kHex[byte & 15];
    }
  }
  return uri;
}

bool NamesDiscImage(std::string_view source) { return cd_drive::CdioDrive::NamesImage(source); }

void SetCdAudioSource(std::optional<std::string> source) {
  std::lock_guard lock(sourceMutex);
  givenSource = std::move(source);
}

std::optional<std::string> CdAudioSource() {
  // The caller gets a copy made under the lock, so a later SetCdAudioSource does not change what
  // it holds.
  std::lock_guard lock(sourceMutex);
  return givenSource;
}

}  // namespace platform::mci
