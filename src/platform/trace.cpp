#include "platform/trace.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace platform {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

std::mutex traceMutex;
std::string openPath;
std::unique_ptr<std::FILE, FileCloser> openFile;

}  // namespace

bool TraceEnabled() {
  const char* path = std::getenv("ORVEX_TRACE");
  return path != nullptr && *path != '\0';
}

void Trace(std::initializer_list<std::string_view> fields) {
  const char* path = std::getenv("ORVEX_TRACE");
  if (path == nullptr || *path == '\0') return;

  std::string line;
  bool first = true;
  for (std::string_view field : fields) {
    if (!first) line += '\t';
    line += field;
    first = false;
  }
  line += '\n';

  std::lock_guard lock(traceMutex);
  if (!openFile || openPath != path) {
    openFile.reset(std::fopen(path, "a"));
    openPath = openFile ? path : "";
    if (!openFile) return;
  }
  std::fwrite(line.data(), 1, line.size(), openFile.get());
  std::fflush(openFile.get());
}

}  // namespace platform
