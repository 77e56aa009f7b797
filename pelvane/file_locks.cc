// Whether a file has a lock on it: asked by the file writer
// (file_replace.cc) of the file it is about to replace, which it writes in
// place instead where the answer is yes.
#include "file_locks.h"

#include "file_descriptor.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <ctime>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>

namespace pelvane {
namespace {

// The byte of a writer's mark: an OFD write lock that a writer holds on the
// file through its check (locked()), on the last byte a file can have;
// /proc/locks lists it as "OFDLCK ADVISORY WRITE -1 08:01:5678
// 9223372036854775807 EOF".
constexpr off_t kMarkByte = std::numeric_limits<off_t>::max();
constexpr std::string_view kMarkText = "9223372036854775807";

// How long a writer that finds another's mark asks again for its own.
constexpr long kMarkWaitNs = 50000;

// The most of /proc/locks that one look reads.  The kernel makes the list
// a page at a time, walking it from its start for each, so that reading a
// list of every lock on the system costs the square of its length; and
// while it makes a page, every lock taken or dropped on the machine waits.
constexpr size_t kLockListBound = size_t(1) << 20;

// What a line of /proc/locks tells of a file: nothing (another file's
// lock); a waiter; a writer's mark held; a shared or an exclusive flock
// held; or another lock held (POSIX, OFD).
enum class Line { other, waiter, mark, shared_flock, exclusive_flock, lock };

// What the line `line` of /proc/locks tells of a file of the inode number
// `inode`: "1: POSIX  ADVISORY  WRITE 1234 08:01:5678 0 EOF", a waiter's
// with "->" after its number, below the lock it waits behind, the file as
// MAJOR:MINOR:INODE, the inode in the kernel's numbers, an unsigned long
// (the whole of the file's number, of 64 bits, where the kernel's long has
// 64 bits, as for a 32-bit program, armhf's, on a 64-bit kernel or under
// qemu-user; its low 32 bits under a 32-bit kernel: either matches), then
// the range.
Line line_of(std::string_view line, uint64_t inode) {
  std::string_view words[10];
  size_t count = 0;
  for (size_t at = 0; at < line.size() && count < std::size(words);) {
    size_t end = std::min(line.find(' ', at), line.size());
    if (end > at) words[count++] = line.substr(at, end - at);
    at = end + 1;
  }
  for (size_t i = 1; i < count; ++i) {
    if (std::count(words[i].begin(), words[i].end(), ':') != 2) continue;
    const char *digits = words[i].data() + words[i].rfind(':') + 1,
               *stop = words[i].data() + words[i].size();
    uint64_t number;
    auto parsed = std::from_chars(digits, stop, number);
    if (parsed.ec != std::errc() || parsed.ptr != stop ||
        (number != inode && number != static_cast<unsigned long>(inode)))
      return Line::other;
    if (words[1] == "->") return Line::waiter;
    const bool write = count > 3 && words[3] == "WRITE";
    if (words[1] == "FLOCK") return write ? Line::exclusive_flock : Line::shared_flock;
    const bool mark = words[1] == "OFDLCK" && write && i + 1 < count && words[i + 1] == kMarkText;
    return mark ? Line::mark : Line::lock;
  }
  return Line::other;
}

// What a look at /proc/locks is for: the locks on the file, a held
// exclusive flock among them (locks), or not where the kernel has just
// answered for the file's flocks (after_flocks_asked): no exclusive one
// was held then, so one listed now was taken since (another writer's
// check, say).  Or the waiters queued behind the writer's own locks, its
// mark and the flock it tries (queued).
enum class Look { locks, after_flocks_asked, queued };

// What a look at /proc/locks finds of a file: a lock that keeps it in
// place; else a line of it that does not; else nothing, in the whole list
// or in its first kLockListBound bytes.
enum class Listed { kept, seen, nothing, past_bound };

// What a line of the file tells a look of the kind `look`.  A waiter
// always keeps the file in place, and a POSIX or OFD lock held too.  A
// writer's mark never does: a look for the locks passes over it (another
// writer's check), one for the waiters behind the writer's own takes it
// for its own, as it does a held flock.  A shared flock held ("FLOCK" and
// "READ") costs its holder nothing, who reads the old text whole; an
// exclusive one keeps the file but where the flocks were just asked
// about.
Listed told(Line line, Look look) {
  switch (line) {
    case Line::other: return Listed::nothing;
    case Line::waiter:
    case Line::lock: return Listed::kept;
    case Line::mark: return look == Look::queued ? Listed::seen : Listed::nothing;
    case Line::shared_flock: return Listed::seen;
    case Line::exclusive_flock: return look == Look::locks ? Listed::kept : Listed::seen;
  }
  return Listed::nothing;
}

// What the first kLockListBound bytes of /proc/locks tell of the locks on
// a file of the inode number of `st`, for a look of the kind `look`
// (told()): the first lock that keeps the file, else whether a line of it
// was seen.  The number alone is matched, as the list's device is the file
// system's, not always the one stat() gives (a btrfs subvolume's is not);
// a lock on another file of that number only sends the text in place.  The
// list changes between two reads, which the kernel makes from a position
// in it: where a lock ahead of a line is dropped between two, the line is
// missed.  So the reads follow each other at once, the lines of a read
// looked at only where it holds the file's number (parsing every line
// between two reads, slow where the process is emulated, let a busy
// machine's locks, taken and dropped meanwhile, hide a line at several
// looks in a row); the look ends at the first lock that keeps the file.
// It shows only the locks of processes that its /proc's PID namespace
// sees.  The signals that came meanwhile are handled once the look ends.
// Where it cannot be read, nothing is found.
Listed listed(const struct stat& st, Look look) {
  Fd list;
  int fd;
  do fd = open("/proc/locks", O_RDONLY | O_CLOEXEC);
  while (interrupted(fd));
  list.reset(fd);
  if (!list.ok()) return Listed::nothing;
  const uint64_t inode = st.st_ino;
  // The file as a line shows it: its whole number, or its low 32 bits.
  const std::string whole = ":" + std::to_string(inode) + " ",
                    low = ":" + std::to_string(static_cast<unsigned long>(inode)) + " ";
  Listed found = Listed::nothing;
  std::string text;
  size_t total = 0, looked = 0;
  while (found != Listed::kept) {
    if (total == text.size()) {
      if (total == kLockListBound) {
        if (found == Listed::nothing) found = Listed::past_bound;
        break;
      }
      text.resize(std::min(kLockListBound, std::max(total * 2, size_t(16384))));
    }
    ssize_t n = read(fd, &text[total], text.size() - total);
    if (interrupted(n)) continue;
    if (n <= 0) break;
    total += size_t(n);
    // The whole lines read since the last look at them.
    std::string_view lines(text.data() + looked, total - looked);
    lines = lines.substr(0, lines.rfind('\n') + 1);
    looked += lines.size();
    if (lines.find(whole) == lines.npos && (low == whole || lines.find(low) == lines.npos))
      continue;
    for (size_t at = 0, end; found != Listed::kept && (end = lines.find('\n', at)) != lines.npos;
         at = end + 1) {
      const Listed line = told(line_of(lines.substr(at, end - at), inode), look);
      if (line != Listed::nothing) found = std::min(found, line);
    }
  }
  py::check_signals();
  return found;
}

// Nanoseconds on the monotonic clock.
long long monotonic_ns() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// How many times at most the list is read where a look may have missed
// the lines it looks for (waited_behind_shared(), queued_behind()).
constexpr int kListLooks = 12;

// Whether anyone waits behind the writer's own locks on a file of the
// status `st` (its mark, a flock it tries), as /proc/locks lists them
// (listed()): below the lock they wait behind, in one read with it.  A
// look that finds no line of the writer's own may have missed it (a lock
// ahead of it dropped between two reads), and is made again, kListLooks
// times at most.  One that reads as far as the bound answers no.
bool queued_behind(const struct stat& st) {
  for (int looks = 0; looks < kListLooks; ++looks) {
    const Listed found = listed(st, Look::queued);
    if (found != Listed::nothing) return found == Listed::kept;
  }
  return false;
}

// How long a lock of the writer's is held at most before it looks for
// those queued behind it: an instant, hundreds of times as long as the
// few microseconds its check holds one, on the switch and under emulation
// alike, and beyond the stalls a process meets now and then on a busy
// machine (up to 0.7 ms seen) without being held up: a look at a long
// list stalls every lock on the machine meanwhile (some 40 ms beside
// 100,000 locks).
constexpr long long kHeldInstantNs = 1000000;

// The writer's own locks on a file of the status `st` while its check
// holds them (its mark, a flock tried), each for an instant.  Whoever asks
// for one that it refuses, waiting, queues behind it and is granted the
// file the moment the writer lets go: before the rename, that is the old
// file.  For an instant no one is likely to; but a writer held up there
// (stopped by Ctrl-Z or a debugger, or descheduled on a busy machine) may
// have a line of lockers behind it.  So before it lets go of a lock, where
// kHeldInstantNs have passed since it asked for the first (or last
// looked), it looks for them (queued_behind()), and any found keeps the
// file in place.
class Held {
 public:
  explicit Held(const struct stat& st) : st_(st) {}
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

  // One of the writer's locks taken, asked for at the time `asked`
  // (monotonic_ns()): a writer stopped as the call returns is held up
  // from then on.
  void taken(long long asked) {
    if (count_++ == 0) since_ = asked;
  }

  // One of the writer's locks about to be let go.
  void letting_go() {
    if (!queued_ && monotonic_ns() - since_ > kHeldInstantNs) {
      queued_ = queued_behind(st_);
      since_ = monotonic_ns();
    }
    --count_;
  }

  // Whether anyone was found queued behind the writer's locks.
  bool queued() const { return queued_; }

 private:
  const struct stat& st_;
  int count_ = 0;
  long long since_ = 0;
  bool queued_ = false;
};

// An fcntl() of the OFD lock command `cmd` (F_OFD_SETLK, F_OFD_GETLK) at
// `fd`, over the `length` bytes from `start` (0: to the end) with `type`;
// its answer in `lock`.  0, or -1 with errno set.
int ofd_lock(int fd, int cmd, short type, off_t start, off_t length, struct flock& lock) {
  lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  int rc;
  do rc = fcntl(fd, cmd, &lock);
  while (interrupted(rc));
  return rc;
}

// Whether a POSIX or OFD lock held through another open file description
// than fd's (any POSIX lock, the caller's own among them) lies in the
// `length` bytes from 0 (0: the whole file), as a write lock there would
// be refused; -1 where the file system refuses to tell.
int lock_in(int fd, off_t length) {
  struct flock lock;
  if (ofd_lock(fd, F_OFD_GETLK, F_WRLCK, 0, length, lock) < 0) return -1;
  return lock.l_type != F_UNLCK;
}

// What the kernel tells of the flocks on a file: none held (so none waited
// for either: a waiter waits behind a held one); shared ones alone; no
// exclusive one (shared ones or none); an exclusive one; or nothing, its
// file system refusing the calls.
enum class Flocks { none, shared, not_exclusive, exclusive, unknown };

// A flock of the kind `kind` (LOCK_SH, LOCK_EX) at `fd`, tried without
// waiting and dropped at once, one of the writer's locks (`held`): 0 where
// it was granted, else the errno of its refusal (EWOULDBLOCK: by a flock
// held through another open file description).  For that instant fd holds
// it: another's flock that it refuses, tried without waiting, fails then,
// and one waited for is granted an instant later.
int flock_tried(int fd, int kind, Held& held) {
  int rc;
  long long asked;
  do {
    asked = monotonic_ns();
    rc = flock(fd, kind | LOCK_NB);
  } while (interrupted(rc));
  if (rc < 0) return errno;
  struct Unlock {
    int fd;
    ~Unlock() { flock(fd, LOCK_UN); }
  } unlock{fd};
  held.taken(asked);
  held.letting_go();
  return 0;
}

// A shared flock at `fd`, tried (flock_tried()): refused only by an
// exclusive flock held through another open file description.  For that
// instant another's exclusive flock tried without waiting fails.
Flocks shared_flock_tried(int fd, Held& held) {
  const int refused = flock_tried(fd, LOCK_SH, held);
  if (refused == 0) return Flocks::not_exclusive;
  return refused == EWOULDBLOCK ? Flocks::exclusive : Flocks::unknown;
}

// Asks the kernel about the flocks on the file open at `fd`: an exclusive
// flock, tried (flock_tried()), granted only where no flock is held
// through another open file description; where it is refused, a shared
// one (shared_flock_tried()).  For the instant it holds the exclusive one,
// another's flock tried without waiting, shared or exclusive, fails.
Flocks flocks_on(int fd, Held& held) {
  const int refused = flock_tried(fd, LOCK_EX, held);
  if (refused == 0) return Flocks::none;
  if (refused != EWOULDBLOCK) return Flocks::unknown;
  const Flocks flocks = shared_flock_tried(fd, held);
  return flocks == Flocks::not_exclusive ? Flocks::shared : flocks;
}

// The look at the list for the locks on a file whose flocks the kernel
// answered for with `flocks`.
Look look_after(Flocks flocks) {
  return flocks == Flocks::unknown ? Look::locks : Look::after_flocks_asked;
}

// Whether the file system of the file open at `fd` keeps its files' locks
// in the kernel's own tables, where a writer's mark holds for every
// process alike: tmpfs, ramfs, ext2, ext3 and ext4, xfs, btrfs, f2fs, and
// overlayfs (for its own files).  Others may hand locks on to a server of
// their own (NFS, FUSE, SMB), which may take several writers' marks for
// one owner's.
bool kernel_keeps_locks(int fd) {
  struct statfs fs;
  if (fstatfs(fd, &fs) < 0) return false;
  switch (static_cast<uint32_t>(fs.f_type)) {
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC: return true;
    default: return false;
  }
}

// A writer's mark on the file open at a descriptor, one of its locks
// (`held`), let go when it goes.
class Mark {
 public:
  Mark(int fd, Held& held) : fd_(fd), own_(held) {}
  Mark(const Mark&) = delete;
  Mark& operator=(const Mark&) = delete;
  ~Mark() { let_go(); }

  // What taking the mark came to.
  enum Taken { taken, others, locked, refused };

  // Takes the mark, where no one holds a lock over its byte: taken; held
  // by another writer (an OFD write lock over that byte alone): others; a
  // lock of anyone else's there (a POSIX lock over the whole file, say):
  // locked; or refused by the file system.  A lock gone between the two
  // calls is asked for again, a few times.
  Taken take() {
    for (int tries = 0; tries < 8; ++tries) {
      struct flock lock;
      const long long asked = monotonic_ns();
      if (ofd_lock(fd_, F_OFD_SETLK, F_WRLCK, kMarkByte, 1, lock) == 0) {
        held_ = true;
        own_.taken(asked);
        return taken;
      }
      if (errno != EAGAIN && errno != EACCES) return refused;
      if (ofd_lock(fd_, F_OFD_GETLK, F_WRLCK, kMarkByte, 1, lock) < 0) return refused;
      if (lock.l_type == F_UNLCK) continue;
      const bool mark = lock.l_type == F_WRLCK && lock.l_start == kMarkByte && lock.l_pid == -1;
      return mark ? others : locked;
    }
    return others;
  }

  // Drops the mark held, once those queued behind it are looked for
  // (Held).
  void drop() {
    if (held_) own_.letting_go();
    let_go();
  }

 private:
  void let_go() {
    struct flock lock;
    if (held_) ofd_lock(fd_, F_OFD_SETLK, F_UNLCK, kMarkByte, 1, lock);
    held_ = false;
  }

  int fd_;
  Held& own_;
  bool held_ = false;
};

// Whether a writer waits behind the shared flocks alone that the kernel
// found held on the old file, open at `fd` (status `st`), as /proc/locks
// lists it (listed()).  A held flock's line is followed by those of the
// writers waiting behind it, all made in one read, so a look that finds a
// held flock's line answers (with several held, a waiter behind one whose
// line it missed is missed), and so does one that reads as far as the
// bound.  One that finds no line of the file may have missed it (a lock
// ahead of it dropped between two reads, as on a busy machine), or the
// flocks may have gone since: the kernel is asked again, under the
// writer's `mark` where it may be had (flocks_on()), else with a shared
// flock alone, and the list read again while shared flocks may still be
// held, kListLooks times at most.  A lock found then (the waiter's
// exclusive flock, granted since) keeps the file in place.  Beside another
// writer's mark, the list is read again at once: the exclusive flock that
// a shared one would find may be that writer's check.
bool waited_behind_shared(int fd, const struct stat& st, Mark& mark, Held& held) {
  for (int looks = 1;; ++looks) {
    const Listed found = listed(st, Look::after_flocks_asked);
    if (found != Listed::nothing) return found == Listed::kept;
    if (looks == kListLooks) return false;
    Flocks flocks;
    switch (mark.take()) {
      case Mark::locked: return true;
      case Mark::taken:
        flocks = flocks_on(fd, held);
        mark.drop();
        break;
      case Mark::others: continue;
      case Mark::refused: flocks = shared_flock_tried(fd, held);
    }
    if (flocks == Flocks::exclusive) return true;
    if (flocks == Flocks::none) return false;
  }
}

// Whether the old file, open at `fd` (status `st`), has a lock on it,
// whoever holds it or waits for it.  The kernel is asked about the file
// itself, on `fd`, which answers at once, for locks of every PID
// namespace: whether a write lock over the whole file, an OFD lock of
// fd's (whose open file description no one else holds), would be
// refused, as any POSIX lock, the caller's own among them, or another
// description's OFD lock refuses it; then about its flocks (flocks_on()),
// the caller's on another descriptor among them.  Where none is found,
// that is the answer.  Only where shared flocks alone may be held, or a
// call is refused, is /proc/locks read, for what only it shows: a writer
// waiting behind a shared flock.  No lease is left to find: the open for
// writing (the writer's open()) returned only once every lease on the file was
// broken, and no one can take one while the file stays open for writing;
// so a leased file is replaced, its holder keeping the old text.
//
// The exclusive flock that flocks_on() holds for an instant is one that
// another writer's check would find, and a writer held up in it (its
// process descheduled) would send every writer of the file meanwhile in
// place.  So it is tried only under the writer's mark (Mark), which two
// writers cannot hold at once: while a writer holds its own, no other
// writer holds the exclusive flock, and an exclusive flock found is
// another's lock.  A writer that finds another's mark asks again for
// kMarkWaitNs; then it checks without its own, and without an exclusive
// flock, as a writer does on a file system that keeps no marks
// (kernel_keeps_locks()).  An exclusive flock found then may be the other
// writer's instant: the mark is asked for once more, and the flock taken
// for that writer's where it holds its mark still (so another's exclusive
// flock, found while a writer is held up in its check, is missed).  The
// writer's own locks are `held`.
bool locks_found(int fd, const struct stat& st, Held& held) {
  const bool marks = kernel_keeps_locks(fd);
  // The marks' byte is asked about by taking the mark.
  const int in_file = lock_in(fd, marks ? kMarkByte : 0);
  if (in_file > 0) return true;
  if (marks) {
    Mark mark(fd, held);
    bool beside_a_mark = false;
    for (const long long first = monotonic_ns();;) {
      const Mark::Taken taken = mark.take();
      if (taken == Mark::locked) return true;
      if (taken == Mark::refused) break;
      if (taken == Mark::taken) {
        const Flocks flocks = flocks_on(fd, held);
        mark.drop();
        if (flocks == Flocks::exclusive) return true;
        if (flocks == Flocks::shared) return waited_behind_shared(fd, st, mark, held);
        if (in_file == 0 && flocks == Flocks::none) return false;
        return listed(st, look_after(flocks)) == Listed::kept;
      }
      if (beside_a_mark) return false;
      if (monotonic_ns() - first < kMarkWaitNs) continue;
      const Flocks flocks = shared_flock_tried(fd, held);
      if (flocks != Flocks::exclusive) return listed(st, look_after(flocks)) == Listed::kept;
      beside_a_mark = true;
    }
  }
  const Flocks flocks = shared_flock_tried(fd, held);
  return flocks == Flocks::exclusive || listed(st, look_after(flocks)) == Listed::kept;
}

}  // namespace

bool locked(int fd, const struct stat& st, bool* held_up) {
  const long long start = held_up ? monotonic_ns() : 0;
  Held held(st);
  const bool found = locks_found(fd, st, held) || held.queued();
  if (held_up) *held_up = monotonic_ns() - start > kHeldInstantNs;
  return found;
}

}  // namespace pelvane
