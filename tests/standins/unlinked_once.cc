// Preloaded into a process, shows it one file as having no link, once, as
// a name looked up in the instant of another's rename over it may show it
// on some file systems: where UNLINKED_ONCE is "CALL INODE N" (CALL fstat
// or fstatat), the Nth answer of CALL for a file of that inode number,
// counted from the moment the variable is set, gives st_nlink 0, and says
// so on the standard error ("shown unlinked: CALL N").  Every other call
// is passed on as it is.
#include <dlfcn.h>
#include <sys/stat.h>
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

int seen = 0;
bool shown = false;

// Gives `st`, a successful answer of `call`, no link where it is the one
// UNLINKED_ONCE names.
void show_unlinked(const char* call, struct stat* st) {
  const char* want = getenv("UNLINKED_ONCE");
  char name[16];
  unsigned long long inode;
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
  if (rc == 0) show_unlinked("fstat", st);
  return rc;
}

extern "C" int fstatat(int dir, const char* path, struct stat* st, int flags) noexcept {
  using Fstatat = int (*)(int, const char*, struct stat*, int);
  static const Fstatat next = reinterpret_cast<Fstatat>(dlsym(RTLD_NEXT, kFstatat));
  const int rc = next(dir, path, st, flags);
  if (rc == 0) show_unlinked("fstatat", st);
  return rc;
}
