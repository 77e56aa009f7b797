// Preloaded into a process, makes every file system look to it as one
// without unnamed files: openat() refuses O_TMPFILE with EOPNOTSUPP, as
// such a file system does, and passes every other call on.
#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>

// Where off_t has 64 bits by _FILE_OFFSET_BITS, the C library's headers name
// this definition openat64, which a 32-bit machine's calls ask for large
// files (O_LARGEFILE) through: the next one is the library's of that name.
#ifdef __USE_FILE_OFFSET64
constexpr const char* kOpenat = "openat64";
#else
constexpr const char* kOpenat = "openat";
#endif

extern "C" int openat(int dir, const char* path, int flags, ...) {
  using Openat = int (*)(int, const char*, int, ...);
  static const Openat next = reinterpret_cast<Openat>(dlsym(RTLD_NEXT, kOpenat));
  mode_t mode = 0;
  if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return next(dir, path, flags, mode);
}
