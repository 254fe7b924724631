// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/libraries/library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace platform::libraries {
namespace {

// Opens shared libraries with dlopen and finds functions in them with dlsym, keeping the first
// failure as a lasting state. The constructor fills the handles in the order given, and symbol()
// searches them in that order. Once an error is stored, symbol() answers nullptr without
// searching, so the text still tells of the first thing that went wrong. LibraryTable reads that
// text to decide whether its table is there. dlerror clears its message when read, so each failure
// reads it just once.
std::string LastDlError(const char* otherwise) {
  const char* text = ::dlerror();
  return text != nullptr ? text : otherwise;
}

}  // namespace

Library::Library(std::initializer_list<const char*> sonames) {
  for (const char* soname : sonames) {
    void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      error_ = LastDlError(soname);
      // Libraries opened before this one stay open, but symbol() no longer searches them.
      return;
    }
    handles_.push_back(handle);
  }
}

void* Library::symbol(const char* name) {
  if (!error_.empty()) return nullptr;
  std::string missing = std::string("undefined symbol: ") + name;
  for (void* handle : handles_) {
    ::dlerror();
    // The dlerror call before this drops any older message, so the text read after a miss belongs
    // to this lookup.
    if (void* address = ::dlsym(handle, name)) return address;
    // With several libraries, the message of the last one searched is the one kept.
    missing = LastDlError(missing.c_str());
  }
  error_ = missing;
  return nullptr;
}

void CalledUnloaded(const std::string& error) {
  std::fprintf(stderr, "orvex: a library call without its library (%s)\n", error.c_str());
  std::abort();
}

}  // namespace platform::libraries
