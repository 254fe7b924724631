// SPDX-License-Identifier: GPL-3.0-or-later
// A table of a library's functions is all there or not at all: a missing
// library or a missing function leaves it unavailable with the reason,
// never with some pointers null.
#include <gnu/lib-names.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "platform/libraries/library.h"

// Declared for its type only; no library has it.
extern "C" int orvex_no_such_function(int);

namespace {

using platform::libraries::LibraryTable;

#define LIBC_FUNCTIONS(X) X(strlen) X(getpid)
ORVEX_LIBRARY_API(LibcApi, LIBC_FUNCTIONS);
#define LIBC_AND_A_MISSING_FUNCTION(X) X(strlen) X(orvex_no_such_function)
ORVEX_LIBRARY_API(MissingFunctionApi, LIBC_AND_A_MISSING_FUNCTION);
// j0 is in libm, not in libc: looked for in each library in turn.
#define TWO_LIBRARIES_FUNCTIONS(X) X(strlen) X(j0)
ORVEX_LIBRARY_API(TwoLibrariesApi, TWO_LIBRARIES_FUNCTIONS);

constexpr const char* kNoSuchLibrary = "liborvex-no-such-library.so.0";

struct Loaded {
  bool available = false;
  std::string error;
  bool callsWork = false;
};

template <typename Api>
Loaded Load(std::initializer_list<const char*> sonames, const std::function<bool(const Api&)>& calls = {}) {
  const LibraryTable<Api> table(sonames);
  Loaded loaded{static_cast<bool>(table), table.error(), false};
  if (table && calls) loaded.callsWork = calls(table.api());
  return loaded;
}

struct Case {
  const char* what;
  std::function<Loaded()> load;
  bool available;
  const char* errorNames;  // what the reason must name, when unavailable
};

TEST(LibraryTable, LoadsWholeOrNotAtAll) {
  const Case cases[] = {
      {"libc's functions",
       [] {
         return Load<LibcApi>(
             {LIBC_SO}, [](const LibcApi& api) { return api.strlen("four") == 4 && api.getpid() == ::getpid(); });
       },
       true, ""},
      {"a function from the second library",
       [] {
         return Load<TwoLibrariesApi>({LIBC_SO, LIBM_SO},
                                      [](const TwoLibrariesApi& api) { return api.j0(0.0) == 1.0; });
       },
       true, ""},
      {"a library that does not exist", [] { return Load<LibcApi>({kNoSuchLibrary}); }, false, kNoSuchLibrary},
      {"the second library missing",
       [] {
         return Load<LibcApi>({LIBC_SO, kNoSuchLibrary});
       },
       false, kNoSuchLibrary},
      {"a function the library lacks", [] { return Load<MissingFunctionApi>({LIBC_SO}); }, false,
       "orvex_no_such_function"},
      {"a function in neither library",
       [] {
         return Load<MissingFunctionApi>({LIBC_SO, LIBM_SO});
       },
       false, "orvex_no_such_function"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Loaded loaded = c.load();
    EXPECT_EQ(loaded.available, c.available);
    if (c.available) {
      EXPECT_EQ(loaded.error, "");
      EXPECT_TRUE(loaded.callsWork);
    } else {
      EXPECT_NE(loaded.error.find(c.errorNames), std::string::npos) << loaded.error;
    }
  }
}

TEST(LibraryTableDeathTest, CallThroughAnUnloadedTableEndsWithTheReason) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const LibraryTable<LibcApi> table({kNoSuchLibrary});
  EXPECT_DEATH(table.api(), kNoSuchLibrary);
}

}  // namespace
