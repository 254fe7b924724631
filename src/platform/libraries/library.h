// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A shared library opened by its SONAME when it is first needed, and the
// table of its functions the platform calls it through. Either every
// function of a table is there or none is: a library that is missing, or
// older than the headers the build knew, makes the table unavailable, and
// the device path that needs it answers as it does without the device.
#include <initializer_list>
#include <string>
#include <vector>

namespace platform::libraries {

/// The libraries named, opened together (RTLD_NOW | RTLD_LOCAL); the first
/// that fails to open leaves error() set with dlerror's text.
class Library {
 public:
  explicit Library(std::initializer_list<const char*> sonames);
  /// Never closes them: libpulse and alsa-lib leave threads and atexit
  /// handlers behind that would run into unmapped code.
  ~Library() = default;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  /// The address of `name` in the first library that has it; nullptr, with
  /// error() saying which, when none has (or one failed to open).
  void* symbol(const char* name);
  template <typename Function>
  Function address(const char* name) {
    return reinterpret_cast<Function>(symbol(name));
  }
  const std::string& error() const { return error_; }

 private:
  std::vector<void*> handles_;
  std::string error_;
};

/// Reports a call through a table that did not load, and ends the process:
/// every caller asks whether its table is there first.
[[noreturn]] void CalledUnloaded(const std::string& error);

/// `Api` (made by ORVEX_LIBRARY_API) with every function resolved, or
/// unavailable with the reason.
template <typename Api>
class LibraryTable {
 public:
  explicit LibraryTable(std::initializer_list<const char*> sonames) : library_(sonames) {
    if (library_.error().empty()) api_.resolve(library_);
    if (!library_.error().empty()) api_ = Api{};
  }
  explicit operator bool() const { return library_.error().empty(); }
  /// Empty once loaded; else dlerror's text for the missing library or function.
  const std::string& error() const { return library_.error(); }
  const Api& api() const {
    if (!*this) CalledUnloaded(error());
    return api_;
  }

 private:
  Library library_;
  Api api_{};
};

}  // namespace platform::libraries

// One member a function, typed from the library's own header; `fn` is a
// name, which parentheses cannot hold.
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define ORVEX_LIBRARY_MEMBER(fn) decltype(&::fn) fn = nullptr;
#define ORVEX_LIBRARY_RESOLVE(fn) fn = library.address<decltype(&::fn)>(#fn);
/// A table struct `Name` from an X-macro list of the functions: LIST(X) is X(f1) X(f2) ...
#define ORVEX_LIBRARY_API(Name, LIST)                                                     \
  struct Name {                                                                           \
    LIST(ORVEX_LIBRARY_MEMBER)                                                            \
    void resolve(::platform::libraries::Library& library) { LIST(ORVEX_LIBRARY_RESOLVE) } \
  }
