// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A temporary folder of a test's own, for the files and sockets it makes.
#include <string>

namespace testkit {

/// "/tmp/<prefix>-XXXXXX", removed with all it holds when this ends. Under
/// /tmp whatever TMPDIR says: a socket path inside is limited to 107 bytes.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  /// False when the folder could not be made; error() says why.
  bool ok() const { return !path_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }
  /// The path of `name` inside the folder.
  std::string path(const std::string& name) const { return path_ + "/" + name; }
  /// Makes the folder `name` inside, for its owner only; its path.
  std::string mkdir(const std::string& name) const;
  /// Writes `bytes` as the file `name` inside; its path.
  std::string write(const std::string& name, const std::string& bytes) const;

 private:
  std::string path_;
  std::string error_;
};

}  // namespace testkit
