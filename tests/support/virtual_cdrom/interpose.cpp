// SPDX-License-Identifier: GPL-3.0-or-later
// libvirtual-cdrom.so: loaded with LD_PRELOAD, it puts the drives named in
// ORVEX_VIRTUAL_CDROM ('DEVICE[,DEVICE]=IMAGE.cue;...', an empty IMAGE for
// an empty drive) at those paths. Every other path and descriptor goes
// straight to the C library, except that an open of a path held through the
// control channel waits until it is released, as on a hung file system.
// ORVEX_VIRTUAL_CDROM_CONTROL names the Unix socket the drives take their
// commands from (see virtual_cdrom_ctl.cpp).
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "drive.h"
#include "real_calls.h"

namespace vcd {
namespace {

// Set while this library's own set-up runs on this thread: its file access
// then goes straight to the C library.
thread_local bool t_inside = false;

// What a descriptor number leads to. A null drive means the descriptor is not one of ours. Copies
// share one OpenFile, so they share its position, and a copy held by a running call keeps it alive
// while another thread closes the descriptor.
struct Handle {
  Drive* drive = nullptr;
  std::shared_ptr<OpenFile> file;
};

// The state of this process. Build fills in the drives and socket fields before it publishes the
// registry, and they are read without a lock afterwards; only the descriptor table changes later,
// under fdMutex.
struct Registry {
  std::vector<Drive*> drives;  // live until the process ends
  std::mutex fdMutex;
  std::unordered_map<int, Handle> fds;
  std::string socketPath;
  // A forked child inherits this memory but is not the owner; comparing the pid at unload keeps
  // its exit from removing the parent's socket.
  pid_t socketOwner = 0;
  ino_t socketInode = 0;  // so that only the process that made it removes it
  timespec loadTime{};
  // Set by Find when a path matches a drive and reported by the "touched" command, which
  // HeldByAUser sends from another process to decide whether the channel may be taken over.
  std::atomic<bool> touched{false};  // a drive of this process has been looked at
};

// Null until Build has finished. Code that holds a Drive from Find or Lookup may use it without a
// check, since both get their drives from it.
Registry* g_registry = nullptr;
std::once_flag g_once;

// Makes a path absolute and tidies it as text, without looking at the disk: "/dev/../dev/sr0"
// becomes "/dev/sr0", and symbolic links are not followed. Device names from the setting, paths
// from calls and names from the control channel all pass through here, so they can be compared as
// plain strings. If the working directory cannot be read, a relative path comes back unchanged.
std::string Normal(const std::string& path) {
  std::filesystem::path p(path);
  if (p.is_relative()) {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) return path;
    p = std::filesystem::path(cwd) / p;
  }
  return p.lexically_normal().string();
}

// Files whose opens are held: "hold PATH", "release PATH", and "held PATH"
// for how many opens wait on it now. A held open goes on by itself after
// kHoldLimit, so a test that forgets to release hangs nothing for good.
struct Holds {
  std::mutex mutex;
  std::condition_variable changed;
  std::set<std::string> held;
  std::map<std::string, int> waiting;
};
constexpr auto kHoldLimit = std::chrono::seconds(60);
// Lets opens skip the path work and the lock in a process where nothing was ever held. It is set
// by the first hold and stays set after a release; from then on the set of held names decides.
std::atomic<bool> g_anyHeld{false};

Holds& GetHolds() {
  static Holds* holds = new Holds;  // never freed, like the registry
  return *holds;
}

// Blocks the calling thread while its path is held. The open wrappers call it before Find, so a
// virtual drive's path can be held as well as an ordinary file's. It reports nothing back:
// released or timed out, the open then goes ahead.
void WaitIfHeld(int dirfd, const char* path) {
  if (!g_anyHeld.load(std::memory_order_acquire) || t_inside || path == nullptr || *path == '\0') return;
  // A path relative to a directory descriptor cannot be turned into a full name here, so it is not
  // matched. Find follows the same rule.
  if (path[0] != '/' && dirfd != AT_FDCWD) return;
  const std::string name = Normal(path);
  Holds& h = GetHolds();
  std::unique_lock lock(h.mutex);
  if (h.held.count(name) == 0) return;
  // The count lets a test ask with "held PATH" whether an open has really arrived. The wait gives
  // up the mutex while it sleeps and has it back before the count goes down again.
  ++h.waiting[name];
  h.changed.wait_for(lock, kHoldLimit, [&] { return h.held.count(name) == 0; });
  --h.waiting[name];
}

// Answers the three hold commands. An empty result means the line is something else, and Serve
// goes on to treat it as a process or drive command.
std::optional<std::string> ServeHold(std::string line) {
  // Files belong to no drive: a drive named in front is ignored.
  if (line.starts_with("@")) line.erase(0, std::min(line.size(), line.find(' ') + 1));
  const std::size_t space = line.find(' ');
  // A verb without a path is not a hold command. An "@name" with no space also ends here: npos + 1
  // is 0, so nothing was erased above.
  if (space == std::string::npos) return std::nullopt;
  const std::string verb = line.substr(0, space);
  if (verb != "hold" && verb != "release" && verb != "held") return std::nullopt;
  const std::string name = Normal(line.substr(space + 1));
  Holds& h = GetHolds();
  std::lock_guard lock(h.mutex);
  // Indexing makes a zero entry for a path no open has waited on, so the answer is then "0".
  if (verb == "held") return std::to_string(h.waiting[name]) + "\n";
  if (verb == "hold") {
    h.held.insert(name);
    // Stored after the name is in the set. The flag only sends openers on to the mutex, under
    // which they look the name up.
    g_anyHeld.store(true, std::memory_order_release);
  } else {
    h.held.erase(name);
    // One condition variable serves all held paths, so every waiter is woken and checks whether
    // its own name is gone.
    h.changed.notify_all();
  }
  return "ok\n";
}

// Answers one command line, trying the hold commands first, then an "@DEVICE" prefix, then the
// questions about the whole process, and last the chosen drive's own control. Without a prefix the
// command goes to the first drive of the setting.
std::string Serve(Registry& r, const std::string& line) {
  if (auto reply = ServeHold(line)) return *reply;
  std::string command = line;
  Drive* drive = r.drives.empty() ? nullptr : r.drives.front();
  if (command.starts_with("@")) {
    const std::size_t space = command.find(' ');
    // For "@/dev/sr1 status" the space is at index 9, so 8 characters from index 1 give "/dev/sr1"
    // and the command left is "status".
    const std::string name = Normal(command.substr(1, space == std::string::npos ? std::string::npos : space - 1));
    command = space == std::string::npos ? "" : command.substr(space + 1);
    // Drops the default, so that an unknown name gives an error and the command does not reach the
    // first drive.
    drive = nullptr;
    for (Drive* d : r.drives) {
      for (const std::string& p : d->paths()) {
        if (p == name) drive = d;
      }
    }
    if (drive == nullptr) return "error: no virtual drive " + name + "\n";
  }
  // Answered before the check for a drive, so a process with no drives can reply too.
  if (command == "touched") return r.touched.load() ? "yes\n" : "no\n";
  if (command == "drives") {
    std::string out;
    for (Drive* d : r.drives) {
      for (std::size_t i = 0; i < d->paths().size(); ++i) out += (i ? " " : "") + d->paths()[i];
      out += "\n";
    }
    return out;
  }
  if (drive == nullptr) return "error: no virtual drive\n";
  return drive->control(command);
}

// Serves one client at a time on its own thread: one line in, one reply out, then the connection
// is closed. A second client waits in the listen queue meanwhile.
void Listen(Registry& r, int server) {
  for (;;) {
    const int client = accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      // An interrupted accept, or a client that left before it was accepted, says nothing about
      // the listening socket. Other errors end the thread, and with it the control channel.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    // A client that connects and stays silent would otherwise hold up those behind it. The two
    // seconds apply to each recv, not to the whole line; when one fails, what has arrived so far
    // is served as the command.
    timeval timeout{2, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string line;
    char c = 0;
    while (line.size() < 4096 && recv(client, &c, 1, 0) == 1 && c != '\n') line += c;
    const std::string reply = Serve(r, line);
    std::size_t sent = 0;
    // send may take only part of a long reply. MSG_NOSIGNAL keeps a client that has hung up from
    // killing the host program with SIGPIPE.
    while (sent < reply.size()) {
      const ssize_t n = send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    // The plain close would enter this library's own wrapper and its descriptor lookup.
    real::close(client);
  }
}

// Whether a live process that has used its drives answers on `path`. Such a
// process keeps the channel: a tool started with its environment (a shell,
// xdotool) must not take it over. A wrapper that only starts the program
// (timeout, a shell) has used none, so the program after it takes it over.
bool HeldByAUser(const sockaddr_un& addr) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // A process that is stopped or stuck counts as not holding the channel once a second has passed
  // without an answer.
  timeval timeout{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  bool held = false;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
      send(fd, "touched\n", 8, MSG_NOSIGNAL) == 8) {
    char reply[4] = {};
    // Both answers are at least three bytes long ("yes" and "no" with its newline), so waiting for
    // three settles either case without waiting for the connection to close.
    held = recv(fd, reply, 3, MSG_WAITALL) == 3 && std::string_view(reply, 3) == "yes";
  }
  real::close(fd);
  return held;
}

// Binds the control socket and starts the listening thread. On any failure it returns without a
// channel, and the drives go on working without one.
void StartControl(Registry& r, const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Equal length is refused as well, because the terminating null copied below needs the last
  // byte.
  if (path.size() >= sizeof addr.sun_path) {
    std::fprintf(stderr, "virtual-cdrom: control socket path too long: %s\n", path.c_str());
    return;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (server < 0) return;
  // bind also fails when a socket file is merely left over. The conditions below must keep their
  // order: the present owner is asked first, and only if it does not claim the channel is its file
  // unlinked and the bind tried again.
  if (bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // Started through a wrapper, the program is the last of the chain to
    // load this and takes the channel over; a stale socket is replaced too.
    if (HeldByAUser(addr) || unlink(path.c_str()) != 0 ||
        bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      real::close(server);
      return;
    }
  }
  struct stat st {};
  // Noted while the path still leads to the socket just bound. A process that takes the channel
  // over later makes a new file, and the inode tells the two apart at unload.
  if (real::stat(path.c_str(), &st) == 0) r.socketInode = st.st_ino;
  if (listen(server, 16) != 0) {
    real::close(server);
    return;
  }
  // Set only once the socket listens, and before the thread starts. An empty path tells the unload
  // step that there is no socket to remove.
  r.socketPath = path;
  r.socketOwner = getpid();
  std::thread([&r, server] { Listen(r, server); }).detach();
}

// Runs once, through Get. With "/dev/sr0,/dev/cdrom=/tmp/a.cue;/dev/sr1=" it makes a drive with
// two names and minor 0, loaded with a.cue, and an empty drive with minor 1.
void Build() {
  // Loading an image may open files, and those calls can land in the wrappers below. Without this
  // mark they would call Get again on the same thread, inside the call_once that is still running,
  // and hang.
  t_inside = true;
  auto* r = new Registry;  // never freed: the descriptors may be used until the very end
  clock_gettime(CLOCK_REALTIME, &r->loadTime);
  const char* setting = std::getenv("ORVEX_VIRTUAL_CDROM");
  std::stringstream entries(setting != nullptr ? setting : "");
  std::string entry;
  while (std::getline(entries, entry, ';')) {
    if (entry.empty()) continue;
    // The first '=' divides the entry, so an image path may itself contain one, but a device name
    // may not.
    const std::size_t eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) {
      std::fprintf(stderr, "virtual-cdrom: ORVEX_VIRTUAL_CDROM entry without DEVICE=IMAGE: %s\n", entry.c_str());
      continue;
    }
    std::vector<std::string> paths;
    std::stringstream names(entry.substr(0, eq));
    std::string name;
    while (std::getline(names, name, ',')) {
      if (!name.empty()) paths.push_back(Normal(name));
    }
    // The minor is the number of drives made so far, so a skipped entry leaves no gap in the
    // numbering.
    auto* drive = new Drive(paths, static_cast<int>(r->drives.size()));
    const std::string image = entry.substr(eq + 1);
    std::string error;
    if (!image.empty() && !drive->load(image, error)) {
      std::fprintf(stderr, "virtual-cdrom: %s (the drive starts empty)\n", error.c_str());
    }
    r->drives.push_back(drive);
  }
  if (const char* control = std::getenv("ORVEX_VIRTUAL_CDROM_CONTROL"); control != nullptr && *control != '\0') {
    StartControl(*r, control);
  }
  // Published last, when everything is in place. The listening thread may already be answering by
  // now, which is why it was handed the registry itself and does not read this pointer.
  g_registry = r;
  t_inside = false;
}

// Gives the registry, building it on first use; other threads wait in call_once until it is ready.
// Null means the caller is the set-up itself, and the wrappers then pass the call on to the C
// library.
Registry* Get() {
  if (t_inside) return nullptr;
  std::call_once(g_once, Build);
  return g_registry;
}

// Finds the drive a path names, or null for any other path. Only the names listed in the setting
// match, so a link to a device must be listed as a name of its own.
Drive* Find(int dirfd, const char* path) {
  if (path == nullptr || *path == '\0') return nullptr;
  Registry* r = Get();
  if (r == nullptr || r->drives.empty()) return nullptr;
  if (path[0] != '/' && dirfd != AT_FDCWD) return nullptr;
  const std::string name = Normal(path);
  for (Drive* d : r->drives) {
    for (const std::string& p : d->paths()) {
      if (p != name) continue;
      // Looking is enough to count as use: stat, access and realpath come through here as well as
      // open.
      r->touched.store(true);
      return d;
    }
  }
  return nullptr;
}

// Returns a copy, so fdMutex is free again before the drive is asked for anything; a slow read on
// one descriptor does not hold up lookups of others. A process without drives never takes the lock
// here.
Handle Lookup(int fd) {
  Registry* r = Get();
  if (r == nullptr || r->drives.empty()) return {};
  std::lock_guard lock(r->fdMutex);
  auto it = r->fds.find(fd);
  return it == r->fds.end() ? Handle{} : it->second;
}

// Turns a drive's negative errno into the C convention: -EINVAL sets errno to EINVAL and gives -1.
int Fail(long r) {
  errno = static_cast<int>(-r);
  return -1;
}

// Describes the drive as a block device that belongs to the calling user. The minor goes into both
// the inode and the device number, so two drives never look like the same file, while two names of
// one drive do. The times are the moment of loading and stay the same from call to call.
void FillStat(const Drive& d, struct stat* st) {
  std::memset(st, 0, sizeof *st);
  st->st_dev = makedev(0, 5);
  st->st_ino = 4000 + static_cast<ino_t>(d.minor());
  st->st_mode = S_IFBLK | 0660;
  st->st_nlink = 1;
  st->st_uid = getuid();
  st->st_gid = getgid();
  st->st_rdev = makedev(11, static_cast<unsigned>(d.minor()));  // SCSI CD-ROM major
  st->st_blksize = 4096;
  st->st_atim = st->st_mtim = st->st_ctim = g_registry->loadTime;
}

// Starts from FillStat so that both calls describe the same device. statx wants major and minor
// apart, so the device numbers are written out again and must be kept in step with those above.
void FillStatx(const Drive& d, struct statx* sx) {
  struct stat st;
  FillStat(d, &st);
  std::memset(sx, 0, sizeof *sx);
  sx->stx_mask = STATX_BASIC_STATS;
  sx->stx_blksize = static_cast<std::uint32_t>(st.st_blksize);
  sx->stx_nlink = static_cast<std::uint32_t>(st.st_nlink);
  sx->stx_uid = st.st_uid;
  sx->stx_gid = st.st_gid;
  sx->stx_mode = static_cast<std::uint16_t>(st.st_mode);
  sx->stx_ino = st.st_ino;
  sx->stx_rdev_major = 11;
  sx->stx_rdev_minor = static_cast<std::uint32_t>(d.minor());
  sx->stx_dev_major = 0;
  sx->stx_dev_minor = 5;
  sx->stx_atime.tv_sec = sx->stx_mtime.tv_sec = sx->stx_ctime.tv_sec = st.st_mtim.tv_sec;
}

// Finds the next definition of a function after this library in the search order, normally the C
// library's. The wrappers keep the result in a static, so each name is looked up once, on its
// first forwarded call.
template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Opens the drive first, so that a refusal leaves no descriptor behind, then ties its state to a
// real descriptor number. The drive's own open must be matched by one release, here on failure or
// later in close.
int OpenDevice(Drive& d, int flags) {
  const int r = d.open(flags);
  if (r < 0) return Fail(r);
  // A descriptor of our own that the kernel knows, so numbers never clash.
  const int fd = real::open("/dev/null", O_RDONLY | (flags & O_CLOEXEC));
  if (fd < 0) {
    // release may make calls that change errno, and the caller should see why the descriptor could
    // not be opened.
    const int e = errno;
    d.release(OpenFile{});
    errno = e;
    return -1;
  }
  std::lock_guard lock(g_registry->fdMutex);
  // Each open gets its own position, starting at 0. Assignment replaces any entry already stored
  // under this number.
  g_registry->fds[fd] = Handle{&d, std::make_shared<OpenFile>(OpenFile{flags, 0})};
  return fd;
}

bool EmptyPath(const char* path) { return path != nullptr && *path == '\0'; }

mode_t ModeArg(int flags, va_list ap) { return (flags & (O_CREAT | O_TMPFILE)) ? va_arg(ap, mode_t) : 0; }

// The result is always 0; `handled` tells the caller whether `st` was filled or the call still has
// to go to the C library.
int StatPath(int dirfd, const char* path, struct stat* st, bool& handled) {
  handled = false;
  Drive* d = Find(dirfd, path);
  if (d == nullptr) return 0;
  handled = true;
  FillStat(*d, st);
  return 0;
}

}  // namespace
}  // namespace vcd

using vcd::Find;
using vcd::Lookup;

extern "C" {

// Programs reach the same call under several symbol names, depending on how they were built, so
// each name has its own wrapper, and #NAME forwards it to the function of that same name. The mode
// is passed on even when it was not given; it is 0 then, and the C library ignores it without a
// creating flag.
#define VCD_OPEN(NAME)                                                           \
  int NAME(const char* path, int flags, ...) {                                   \
    va_list ap;                                                                  \
    va_start(ap, flags);                                                         \
    const mode_t mode = vcd::ModeArg(flags, ap);                                 \
    va_end(ap);                                                                  \
    vcd::WaitIfHeld(AT_FDCWD, path);                                             \
    if (vcd::Drive* d = Find(AT_FDCWD, path)) return vcd::OpenDevice(*d, flags); \
    static auto next = vcd::Next<int (*)(const char*, int, ...)>(#NAME);         \
    return next(path, flags, mode);                                              \
  }
VCD_OPEN(open)
VCD_OPEN(open64)

#define VCD_OPENAT(NAME)                                                      \
  int NAME(int dirfd, const char* path, int flags, ...) {                     \
    va_list ap;                                                               \
    va_start(ap, flags);                                                      \
    const mode_t mode = vcd::ModeArg(flags, ap);                              \
    va_end(ap);                                                               \
    vcd::WaitIfHeld(dirfd, path);                                             \
    if (vcd::Drive* d = Find(dirfd, path)) return vcd::OpenDevice(*d, flags); \
    static auto next = vcd::Next<int (*)(int, const char*, int, ...)>(#NAME); \
    return next(dirfd, path, flags, mode);                                    \
  }
VCD_OPENAT(openat)
VCD_OPENAT(openat64)

#define VCD_OPEN2(NAME)                                                          \
  int NAME(const char* path, int flags) {                                        \
    vcd::WaitIfHeld(AT_FDCWD, path);                                             \
    if (vcd::Drive* d = Find(AT_FDCWD, path)) return vcd::OpenDevice(*d, flags); \
    static auto next = vcd::Next<int (*)(const char*, int)>(#NAME);              \
    return next(path, flags);                                                    \
  }
VCD_OPEN2(__open_2)
VCD_OPEN2(__open64_2)

#define VCD_OPENAT2(NAME)                                                     \
  int NAME(int dirfd, const char* path, int flags) {                          \
    vcd::WaitIfHeld(dirfd, path);                                             \
    if (vcd::Drive* d = Find(dirfd, path)) return vcd::OpenDevice(*d, flags); \
    static auto next = vcd::Next<int (*)(int, const char*, int)>(#NAME);      \
    return next(dirfd, path, flags);                                          \
  }
VCD_OPENAT2(__openat_2)
VCD_OPENAT2(__openat64_2)

int close(int fd) {
  vcd::Handle h = Lookup(fd);
  if (h.drive != nullptr) {
    {
      std::lock_guard lock(vcd::g_registry->fdMutex);
      // The entry must go before the real close. Once the kernel has the number back, another
      // thread's open may receive it, and erasing afterwards would remove that new entry.
      vcd::g_registry->fds.erase(fd);
    }
    // Called without fdMutex, since a drive busy with a slow command may make this wait. The copy
    // in `h` keeps the OpenFile alive although its table entry is gone.
    h.drive->release(*h.file);
  }
  return vcd::real::close(fd);
}

ssize_t read(int fd, void* buf, size_t count) {
  vcd::Handle h = Lookup(fd);
  if (h.drive == nullptr) {
    static auto next = vcd::Next<ssize_t (*)(int, void*, size_t)>("read");
    return next(fd, buf, count);
  }
  // The drive reads at the offset it is given, and the position is kept here. It moves on by the
  // bytes actually returned, so a failed read leaves it where it was.
  const long r = h.drive->read(*h.file, buf, count, h.file->position);
  if (r < 0) return vcd::Fail(r);
  h.file->position += r;
  return r;
}

// Reads at the caller's own offset and does not store a new position, unlike read. A negative
// offset is refused before the drive is asked.
#define VCD_PREAD(NAME)                                                            \
  ssize_t NAME(int fd, void* buf, size_t count, off_t offset) {                    \
    vcd::Handle h = Lookup(fd);                                                    \
    if (h.drive == nullptr) {                                                      \
      static auto next = vcd::Next<ssize_t (*)(int, void*, size_t, off_t)>(#NAME); \
      return next(fd, buf, count, offset);                                         \
    }                                                                              \
    if (offset < 0) return vcd::Fail(-EINVAL);                                     \
    const long r = h.drive->read(*h.file, buf, count, offset);                     \
    return r < 0 ? vcd::Fail(r) : r;                                               \
  }
VCD_PREAD(pread)
VCD_PREAD(pread64)

#define VCD_LSEEK(NAME)                                                \
  off_t NAME(int fd, off_t offset, int whence) noexcept {              \
    vcd::Handle h = Lookup(fd);                                        \
    if (h.drive == nullptr) {                                          \
      static auto next = vcd::Next<off_t (*)(int, off_t, int)>(#NAME); \
      return next(fd, offset, whence);                                 \
    }                                                                  \
    std::int64_t base = 0;                                             \
    if (whence == SEEK_CUR)                                            \
      base = h.file->position;                                         \
    else if (whence == SEEK_END)                                       \
      base = h.drive->size();                                          \
    else if (whence != SEEK_SET)                                       \
      return vcd::Fail(-EINVAL);                                       \
    if (base + offset < 0) return vcd::Fail(-EINVAL);                  \
    h.file->position = base + offset;                                  \
    return static_cast<off_t>(h.file->position);                       \
  }
VCD_LSEEK(lseek)
VCD_LSEEK(lseek64)

int ioctl(int fd, unsigned long request, ...) noexcept {
  va_list ap;
  va_start(ap, request);
  // The argument is carried as one pointer-sized value and passed on unchanged, also for requests
  // whose argument is a plain number, such as CDROM_LOCKDOOR.
  void* arg = va_arg(ap, void*);
  va_end(ap);
  vcd::Handle h = Lookup(fd);
  if (h.drive == nullptr) {
    static auto next = vcd::Next<int (*)(int, unsigned long, ...)>("ioctl");
    return next(fd, request, arg);
  }
  const long r = h.drive->ioctl(*h.file, request, arg);
  // Only negative results are errors. Some requests answer through the return value, as
  // CDROM_DRIVE_STATUS does with 4 for a disc that is ready, and these must reach the caller as
  // they are.
  return r < 0 ? vcd::Fail(r) : static_cast<int>(r);
}

// The cast to struct stat relies on stat and stat64 having the same layout, as on 64-bit Linux.
// lstat gets the same answer as stat, since a drive's name is shown as the device and not as a
// link.
#define VCD_STAT(NAME, STRUCT)                                                  \
  int NAME(const char* path, struct STRUCT* st) noexcept {                      \
    bool handled = false;                                                       \
    vcd::StatPath(AT_FDCWD, path, reinterpret_cast<struct stat*>(st), handled); \
    if (handled) return 0;                                                      \
    static auto next = vcd::Next<int (*)(const char*, struct STRUCT*)>(#NAME);  \
    return next(path, st);                                                      \
  }
VCD_STAT(stat, stat)
VCD_STAT(stat64, stat64)
VCD_STAT(lstat, stat)
VCD_STAT(lstat64, stat64)

#define VCD_FSTAT(NAME, STRUCT)                                        \
  int NAME(int fd, struct STRUCT* st) noexcept {                       \
    vcd::Handle h = Lookup(fd);                                        \
    if (h.drive != nullptr) {                                          \
      vcd::FillStat(*h.drive, reinterpret_cast<struct stat*>(st));     \
      return 0;                                                        \
    }                                                                  \
    static auto next = vcd::Next<int (*)(int, struct STRUCT*)>(#NAME); \
    return next(fd, st);                                               \
  }
VCD_FSTAT(fstat, stat)
VCD_FSTAT(fstat64, stat64)

#define VCD_FSTATAT(NAME, STRUCT)                                                        \
  int NAME(int dirfd, const char* path, struct STRUCT* st, int flags) noexcept {         \
    if ((flags & AT_EMPTY_PATH) && vcd::EmptyPath(path)) {                               \
      vcd::Handle h = Lookup(dirfd);                                                     \
      if (h.drive != nullptr) {                                                          \
        vcd::FillStat(*h.drive, reinterpret_cast<struct stat*>(st));                     \
        return 0;                                                                        \
      }                                                                                  \
    }                                                                                    \
    bool handled = false;                                                                \
    vcd::StatPath(dirfd, path, reinterpret_cast<struct stat*>(st), handled);             \
    if (handled) return 0;                                                               \
    static auto next = vcd::Next<int (*)(int, const char*, struct STRUCT*, int)>(#NAME); \
    return next(dirfd, path, st, flags);                                                 \
  }
VCD_FSTATAT(fstatat, stat)
VCD_FSTATAT(fstatat64, stat64)

// The names of glibc before 2.33, for programs and libraries built against it.
int __xstat(int, const char* path, struct stat* st) { return stat(path, st); }
// The unnamed first argument is the structure version, which is not needed here. These calls go to
// the wrappers above, so drives are recognised there and everything else is forwarded.
int __xstat64(int, const char* path, struct stat64* st) { return stat64(path, st); }
int __lxstat(int, const char* path, struct stat* st) { return lstat(path, st); }
int __lxstat64(int, const char* path, struct stat64* st) { return lstat64(path, st); }
int __fxstat(int, int fd, struct stat* st) { return fstat(fd, st); }
int __fxstat64(int, int fd, struct stat64* st) { return fstat64(fd, st); }
int __fxstatat(int, int dirfd, const char* path, struct stat* st, int flags) {
  return fstatat(dirfd, path, st, flags);
}
int __fxstatat64(int, int dirfd, const char* path, struct stat64* st, int flags) {
  return fstatat64(dirfd, path, st, flags);
}

int statx(int dirfd, const char* path, int flags, unsigned int mask, struct statx* sx) noexcept {
  // An empty path with this flag means the descriptor itself. It has to be tried first, because
  // Find never matches an empty path.
  if ((flags & AT_EMPTY_PATH) && vcd::EmptyPath(path)) {
    vcd::Handle h = Lookup(dirfd);
    if (h.drive != nullptr) {
      vcd::FillStatx(*h.drive, sx);
      return 0;
    }
  }
  if (vcd::Drive* d = Find(dirfd, path)) {
    // `mask` is not consulted for a drive: the basic fields are filled in whatever was asked for.
    vcd::FillStatx(*d, sx);
    return 0;
  }
  static auto next = vcd::Next<int (*)(int, const char*, int, unsigned int, struct statx*)>("statx");
  return next(dirfd, path, flags, mask, sx);
}

char* realpath(const char* path, char* resolved) noexcept {
  // A virtual device need not exist on disk, where the C library's realpath would fail. The answer
  // is the tidied name itself, so a second name of a drive stays as it is and is not turned into
  // the first.
  if (vcd::Find(AT_FDCWD, path) != nullptr) {
    const std::string name = vcd::Normal(path);
    // As with the C library's realpath, a null buffer means the result is allocated and the caller
    // frees it.
    if (resolved == nullptr) return strdup(name.c_str());
    std::snprintf(resolved, PATH_MAX, "%s", name.c_str());
    return resolved;
  }
  static auto next = vcd::Next<char* (*)(const char*, char*)>("realpath");
  return next(path, resolved);
}

int access(const char* path, int mode) noexcept {
  // The mode is not looked at: any check on a drive's path succeeds, whether or not a disc is in.
  if (vcd::Find(AT_FDCWD, path) != nullptr) return 0;
  static auto next = vcd::Next<int (*)(const char*, int)>("access");
  return next(path, mode);
}

int faccessat(int dirfd, const char* path, int mode, int flags) noexcept {
  if (vcd::Find(dirfd, path) != nullptr) return 0;
  static auto next = vcd::Next<int (*)(int, const char*, int, int)>("faccessat");
  return next(dirfd, path, mode, flags);
}

/// Present only in a process that has the virtual drive loaded.
int orvex_virtual_cdrom_loaded(void) { return 1; }

}  // extern "C"

namespace {

// Set up at load, so the control socket answers before the program first
// touches a drive; ends with the process that made it.
__attribute__((constructor)) void VirtualCdromLoad() { vcd::Get(); }

__attribute__((destructor)) void VirtualCdromUnload() {
  // Read directly and not through Get, so that unloading never starts the set-up.
  vcd::Registry* r = vcd::g_registry;
  if (r == nullptr || r->socketPath.empty() || r->socketOwner != getpid()) return;
  struct stat st {};
  // The path may by now lead to the socket of a process that took the channel over; the inode
  // check leaves that one in place.
  if (vcd::real::stat(r->socketPath.c_str(), &st) == 0 && st.st_ino == r->socketInode)
    unlink(r->socketPath.c_str());
}

}  // namespace
