// Preloaded into a process, shows it a file as having no link, as a name
// looked up while another's rename over it is under way shows the old file
// on some file systems:
// - where UNLINKED_ONCE is "CALL INODE N" (CALL fstat or fstatat), the Nth
//   answer of CALL for a file of that inode number, counted from the moment
//   the variable is set, gives st_nlink 0, once, and says so on the
//   standard error ("shown unlinked: CALL N");
// - where UNLINKED_UNTIL_RENAMED is "INODE FROM TO", every answer of either
//   call for a file of that inode number gives st_nlink 0 until the process
//   removes a name (unlinkat, which waits for the lock that a rename under
//   way in the folder holds): then, before that call, FROM is renamed to
//   TO, the rename ended, and that is said on the standard error ("rename
//   ended after N looks", N the answers shown with no link);
// - where UNLINKED_OPENED is "INODE MS", every answer of fstat for a file
//   of that inode number (its descriptor) gives st_nlink 0, while its name
//   shows its links, as a file system may answer the two differently; each
//   comes MS milliseconds late (sooner where a signal cuts the wait), and
//   the first says so on the standard error ("shown unlinked when opened").
// Every other call is passed on as it is.
#include <dlfcn.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The C library's names of the definitions below, as its headers name them
// by the widths of off_t and time_t (_FILE_OFFSET_BITS, _TIME_BITS).
#if defined __USE_TIME_BITS64 && __TIMESIZE == 32
constexpr const char* kFstat = "__fstat64_time64";
constexpr const char* kFstatat = "__fstatat64_time64";
#elif defined __USE_FILE_OFFSET64
constexpr const char* kFstat = "fstat64";
constexpr const char* kFstatat = "fstatat64";
#else
constexpr const char* kFstat = "fstat";
constexpr const char* kFstatat = "fstatat";
#endif

int seen = 0, looks = 0;
bool shown = false, renamed = false, opened_shown = false;

// Gives `st`, an answer of fstat, no link where it is UNLINKED_OPENED's
// file, once its wait is over.
void show_opened_unlinked(struct stat* st) {
  const char* opened = getenv("UNLINKED_OPENED");
  unsigned long long inode;
  long ms;
  if (!opened || sscanf(opened, "%llu %ld", &inode, &ms) != 2 || st->st_ino != inode) return;
  const struct timespec wait = {ms / 1000, ms % 1000 * 1000000};
  nanosleep(&wait, nullptr);
  st->st_nlink = 0;
  if (!opened_shown) fprintf(stderr, "shown unlinked when opened\n");
  opened_shown = true;
}

// The inode number, source and target of UNLINKED_UNTIL_RENAMED; false
// where it is not set.
bool rename_under_way(unsigned long long& inode, char (&from)[4096], char (&to)[4096]) {
  const char* under_way = getenv("UNLINKED_UNTIL_RENAMED");
  return under_way && sscanf(under_way, "%llu %4095s %4095s", &inode, from, to) == 3;
}

// Gives `st`, a successful answer of `call`, no link where it is the one
// UNLINKED_ONCE names, or UNLINKED_UNTIL_RENAMED's while its rename is
// under way.
void show_unlinked(const char* call, struct stat* st) {
  unsigned long long inode;
  char from[4096], to[4096];
  if (!renamed && rename_under_way(inode, from, to) && st->st_ino == inode) {
    ++looks;
    st->st_nlink = 0;
    return;
  }
  const char* want = getenv("UNLINKED_ONCE");
  char name[16];
  int nth;
  if (shown || !want || sscanf(want, "%15s %llu %d", name, &inode, &nth) != 3 ||
      strcmp(name, call) != 0 || st->st_ino != inode || ++seen != nth)
    return;
  shown = true;
  st->st_nlink = 0;
  fprintf(stderr, "shown unlinked: %s %d\n", call, nth);
}

}  // namespace

extern "C" int fstat(int fd, struct stat* st) noexcept {
  using Fstat = int (*)(int, struct stat*);
  static const Fstat next = reinterpret_cast<Fstat>(dlsym(RTLD_NEXT, kFstat));
  const int rc = next(fd, st);
  if (rc == 0) {
    show_unlinked("fstat", st);
    show_opened_unlinked(st);
  }
  return rc;
}

extern "C" int fstatat(int dir, const char* path, struct stat* st, int flags) noexcept {
  using Fstatat = int (*)(int, const char*, struct stat*, int);
  static const Fstatat next = reinterpret_cast<Fstatat>(dlsym(RTLD_NEXT, kFstatat));
  const int rc = next(dir, path, st, flags);
  if (rc == 0) show_unlinked("fstatat", st);
  return rc;
}

extern "C" int unlinkat(int dir, const char* path, int flags) noexcept {
  using Unlinkat = int (*)(int, const char*, int);
  static const Unlinkat next = reinterpret_cast<Unlinkat>(dlsym(RTLD_NEXT, "unlinkat"));
  unsigned long long inode;
  char from[4096], to[4096];
  if (!renamed && rename_under_way(inode, from, to)) {
    renamed = true;
    if (rename(from, to) == 0) fprintf(stderr, "rename ended after %d looks\n", looks);
  }
  return next(dir, path, flags);
}
