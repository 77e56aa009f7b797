// What the file writer (file_replace.cc) and its lock check (file_locks.cc)
// share of their system calls: a descriptor closed when it goes, and a
// call cut short by a signal.  They run with the interpreter lock
// released, which check_signals() takes back to run the handlers.
#pragma once

#include "../common/py.h"

#include <unistd.h>

#include <cerrno>

namespace pelvane {

// Whether a system call answering `rc` was cut short by a signal and is to
// be made again; a signal whose handler raised (KeyboardInterrupt) passes
// out instead.
inline bool interrupted(long rc) {
  if (rc >= 0 || errno != EINTR) return false;
  py::check_signals();
  return true;
}

// A file descriptor, closed when it goes; -1 holds none.
class Fd {
 public:
  Fd() = default;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Closes the descriptor held (errno kept) and holds `fd`.
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      int saved = errno;
      close(fd_);
      errno = saved;
    }
    fd_ = fd;
  }
  // Closes the descriptor held, where there is one; false, errno set,
  // when close fails.
  bool close_checked() {
    int rc = fd_ >= 0 ? close(fd_) : 0;
    fd_ = -1;
    return rc == 0;
  }
  // Hands the descriptor held over to `to`, holding none.
  void hand_to(Fd& to) {
    to.reset(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace pelvane
