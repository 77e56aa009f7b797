// Whether a file has a lock on it, for the file writer (file_replace.cc).
//
// Those who take turns by a lock on the file must go on finding one file:
// replaced, it would leave a waiter the old file while a newcomer locks the
// new one.  So a file with a lock on it is written in place: the writer
// asks when it opens the file and again in the last look before the
// rename, as a waiter handed the lock by its holder takes it at any
// moment: only one taken between that look and the rename holds the old
// file.
#pragma once

#include <sys/stat.h>

namespace pelvane {

// Whether the regular file open at `fd`, of the status `st` (read through
// `fd`), has a lock on it, whoever holds it or waits for it: any POSIX or
// OFD lock, the caller's own among them, an exclusive flock, or a waiter
// behind a shared one.  A shared flock held alone does not count.  Runs
// with the interpreter lock released; the signals that come meanwhile are
// handled (a handler's exception, KeyboardInterrupt, is thrown as
// py::Raised).  Where given, `held_up` tells whether the check took longer
// than an instant (it read a long list of locks, or the writer was stopped
// or descheduled in it): a change made to the file meanwhile is the
// caller's to look for again.
bool locked(int fd, const struct stat& st, bool* held_up = nullptr);

}  // namespace pelvane
