// SPDX-License-Identifier: GPL-3.0-or-later
// The mixer and memory stand-ins driven with arbitrary records. The input is
// a small text program, one call a line, so seeds stay readable and any word
// of any record can take any value:
//
//   alloc SLOT BYTES [FLAGS]        GlobalAlloc into one of 8 slots, then GlobalLock
//   free SLOT                       GlobalFree (again, when already freed)
//   poke SLOT OFFSET BYTE...        RtlMoveMemory of input bytes into a block
//   move SLOT OFFSET SLOT OFFSET N  RtlMoveMemory between blocks (overlapping in one)
//   line|controls|get|set WHERE [HANDLE] WORD...
//                                   a mixer call on a record of these words
//   open ID CALLBACK INSTANCE FLAGS, close HANDLE
//
// WHERE is "native" or SLOT+OFFSET (the record inside a block); a WORD or
// HANDLE is a number or SLOT+OFFSET (a block address), so a buffer may point
// at the request itself. HANDLE "mixer" is the one opened for the whole run,
// "last" the last one this input opened. The last word of a call is its flags.
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/memory/global_memory.h"
#include "platform/mixer/mixer_api.h"

namespace {

struct Slot {
  HGLOBAL handle = 0;
  std::uint32_t address = 0;
  bool live = false;
};

std::string runFolder;
std::string tracePath;
HMIXER runMixer = 0;

class Program {
 public:
  std::vector<HMIXER> opened;
  std::array<Slot, 8> slots{};

  void run(std::string_view line) {
    words_.clear();
    for (std::size_t at = 0; at < line.size();) {
      const std::size_t end = std::min(line.find(' ', at), line.size());
      if (end > at) words_.push_back(line.substr(at, end - at));
      at = end + 1;
    }
    if (words_.empty()) return;
    next_ = 1;
    const std::string_view op = words_[0];
    if (op == "alloc") return alloc();
    if (op == "free") return release(slot());
    if (op == "poke") return poke();
    if (op == "move") return move();
    if (op == "open") return open();
    if (op == "close") {
      mixerClose(handle());
      return;
    }
    if (op == "line") return call<MIXERLINEA>(op);
    if (op == "controls") return call<MIXERLINECONTROLSA>(op);
    if (op == "get" || op == "set") return call<MIXERCONTROLDETAILS>(op);
  }

  void release(Slot& s) {
    GlobalFree(s.handle);
    // A freed block never answers again.
    if (s.live && (GlobalLock(s.handle) != 0 || platform::memory::Resolve(s.address, 1) != nullptr)) std::abort();
    s.live = false;
  }

 private:
  bool more() const { return next_ < words_.size(); }
  std::string_view word() { return more() ? words_[next_++] : std::string_view(); }

  std::uint32_t number(std::string_view text) {
    const std::string copy(text);
    return static_cast<std::uint32_t>(std::strtoull(copy.c_str(), nullptr, 0));
  }
  // A number, or SLOT+OFFSET for an address inside a block.
  std::uint32_t value() {
    const std::string_view text = word();
    const std::size_t plus = text.find('+');
    if (plus == std::string_view::npos) return number(text);
    return slots[number(text.substr(0, plus)) % slots.size()].address + number(text.substr(plus + 1));
  }
  Slot& slot() { return slots[number(word()) % slots.size()]; }
  HMIXER handle() {
    const std::string_view text = more() ? words_[next_] : std::string_view();
    if (text == "mixer" || text == "last") {
      ++next_;
      return text == "mixer" || opened.empty() ? runMixer : opened.back();
    }
    const HMIXER h = value();
    return h == runMixer ? 0 : h;  // the run's own handle is closed by nobody
  }

  void alloc() {
    Slot& s = slot();
    if (s.live) release(s);
    const std::uint32_t bytes = value() % 4096;
    const std::uint32_t flags = more() ? value() : GMEM_ZEROINIT;
    const HGLOBAL h = GlobalAlloc(flags, bytes);
    if (h != 0) s = Slot{h, GlobalLock(h), true};
  }

  void poke() {
    const std::uint32_t address = value();
    std::vector<std::uint8_t> bytes;
    while (more() && bytes.size() < 256) bytes.push_back(static_cast<std::uint8_t>(value()));
    RtlMoveMemory(address, bytes.data(), bytes.size());
  }

  void move() {
    const std::uint32_t to = value();
    const std::uint32_t from = value();
    const std::uint32_t length = value() % 4096;
    if (void* target = platform::memory::Resolve(to, length)) RtlMoveMemory(target, from, length);
    if (const void* source = platform::memory::Resolve(from, length)) RtlMoveMemory(to, source, length);
  }

  void open() {
    HMIXER h = 0;
    const std::uint32_t id = value();
    const std::uint32_t callback = value();
    const std::uint32_t instance = value();
    const std::uint32_t flags = value();
    if (mixerOpen(&h, id, callback, instance, flags) == MMSYSERR_NOERROR) opened.push_back(h);
  }

  template <typename Record>
  void call(std::string_view op) {
    // Room for the record and for any size a caller might declare.
    static_assert(sizeof(Record) % 4 == 0);
    Record native{};
    Record* record = &native;
    const std::string_view where = word();
    if (where != "native") {
      const std::size_t plus = where.find('+');
      const Slot& s = slots[number(where.substr(0, plus)) % slots.size()];
      const std::uint32_t offset = plus == std::string_view::npos ? 0 : number(where.substr(plus + 1));
      if (void* inside = platform::memory::Resolve(s.address + offset, sizeof(Record))) {
        record = static_cast<Record*>(inside);
      }
    }
    const HMIXER h = handle();
    std::array<std::uint32_t, sizeof(Record) / 4 + 1> fields{};
    std::size_t count = 0;
    while (more() && count < fields.size()) fields[count++] = value();
    // The last word given is the call's flags; the ones before it fill the record.
    const std::uint32_t flags = count > 0 ? fields[--count] : 0;
    std::memset(record, 0, sizeof(Record));
    std::memcpy(record, fields.data(), std::min(count * 4, sizeof(Record)));
    if (op == "line") {
      mixerGetLineInfoA(h, reinterpret_cast<MIXERLINEA*>(record), flags);
    } else if (op == "controls") {
      mixerGetLineControlsA(h, reinterpret_cast<MIXERLINECONTROLSA*>(record), flags);
    } else if (op == "get") {
      mixerGetControlDetailsA(h, reinterpret_cast<MIXERCONTROLDETAILS*>(record), flags);
    } else {
      mixerSetControlDetails(h, reinterpret_cast<MIXERCONTROLDETAILS*>(record), flags);
    }
  }

  std::vector<std::string_view> words_;
  std::size_t next_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/tmp/orvex-fuzz-mixer-XXXXXX";
  if (mkdtemp(folder) == nullptr) std::abort();
  runFolder = folder;
  // libFuzzer ends a timed run with exit(), so the folder goes with it.
  std::atexit([] { std::filesystem::remove_all(runFolder); });
  tracePath = std::string(folder) + "/trace";
  setenv("ORVEX_TRACE", tracePath.c_str(), 1);
  setenv("ORVEX_MIXER", "sim", 1);
  if (mixerOpen(&runMixer, 0, 0, 0, 0) != MMSYSERR_NOERROR) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Each input starts the trace afresh, so the file stays small.
  [[maybe_unused]] const int truncated = truncate(tracePath.c_str(), 0);
  const std::size_t blocksBefore = platform::memory::LiveBlockCount();
  Program program;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (int lines = 0; lines < 100 && !text.empty(); ++lines) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    program.run(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  for (Slot& s : program.slots) {
    if (s.live) program.release(s);
  }
  for (HMIXER h : program.opened) mixerClose(h);
  // Every block the input allocated is gone again: no call keeps one.
  if (platform::memory::LiveBlockCount() != blocksBefore) std::abort();
  return 0;
}
