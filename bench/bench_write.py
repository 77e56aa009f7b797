"""write_config benchmark: one ports.conf written again and again.

    PYTHONPATH=build/python:tests/standins python2.7 bench/bench_write.py [DIR ...]

In each directory (default /dev/shm, a tmpfs, then the system's temporary
directory), a map of 128 ports is written over the same file: replaced, as an
ordinary file is, and written in place, as a file with a second link is.
Each is the best of 5 rounds of 300 calls, per call; the directory keeps
300 other names, as /etc does.

Then, in the first directory, beside another process that holds POSIX locks
on files of its own, all listed in /proc/locks:
- the file replaced beside 10,000 locks held and 50 more taken and dropped
  in a loop, as a busy database does, and beside 100,000 held, measured
  as above;
- a bystander taking and dropping an flock on a file of its own, beside
  the 100,000 held locks, while another process writing the file in a
  loop is stopped and while it runs, in turn, the two on processors of
  their own: take-and-drops a second, the median of 5 rounds of 0.5 s
  each;
- with no locks held, beside a writer in a loop, 10,000 tries without
  waiting of an exclusive and of a shared flock, and of an exclusive and
  a shared POSIX lock over the whole file (lockf's), each on the file the
  name names at the try (opened, tried, closed): how many fail.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import timeit

MODULES = os.pathsep.join(sys.path)


def config_of_128_ports():
    import pelvane
    import skorrel

    platform = skorrel.Platform()
    platform.switch = skorrel.BCMSwitch(skorrel.BCMChip())
    config = pelvane.Config(platform, dummy=True)
    config.config_map = dict((str(label), "4x25G") for label in range(1, 129))
    return config


def best_call(config, path):
    """The best of 5 rounds of 300 calls writing `path`, per call, in s."""
    return min(timeit.repeat(lambda: config.write_config(path), number=300, repeat=5)) / 300


def folder_of_300(where):
    """A new folder in `where` with 300 names in it, as /etc has."""
    folder = tempfile.mkdtemp(dir=where)
    for i in range(300):
        open(os.path.join(folder, "other%03d" % i), "w").close()
    return folder


def bench(where):
    config = config_of_128_ports()
    folder = folder_of_300(where)
    try:
        path = os.path.join(folder, "ports.conf")
        results = []
        for name in ("replaced", "in place"):
            if name == "in place":
                os.link(path, os.path.join(folder, "link"))
            results.append("%s %.1f us" % (name, best_call(config, path) * 1e6))
        print("%-12s %s" % (where, ", ".join(results)))
    finally:
        shutil.rmtree(folder)


def python(code, *args, **kw):
    """A fresh interpreter running `code` with this one's module path."""
    env = dict(os.environ, PYTHONPATH=MODULES)
    return subprocess.Popen([sys.executable, "-c", code] + [str(a) for a in args], env=env, **kw)


def lock_holder(folder, held, churned):
    """A process holding `held` POSIX locks, 1,000 on each file of its own
    (each lock taken is checked against all of its file's), one byte in
    every two so that no two merge, and taking and dropping `churned` more
    in a loop; it ends when its standard input closes."""
    holder = python(
        "import fcntl, os, sys, threading\n"
        "folder, held, churned = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])\n"
        "files = [open(os.path.join(folder, 'db%d' % i), 'w') for i in range(held // 1000)]\n"
        "for f in files:\n"
        "    for at in range(0, 2000, 2): fcntl.lockf(f, fcntl.LOCK_EX, 1, at)\n"
        "def churn(f):\n"
        "    while True:\n"
        "        for at in range(0, 2 * churned, 2): fcntl.lockf(f, fcntl.LOCK_EX, 1, at)\n"
        "        for at in range(0, 2 * churned, 2): fcntl.lockf(f, fcntl.LOCK_UN, 1, at)\n"
        "if churned:\n"
        "    t = threading.Thread(target=churn, args=(open(os.path.join(folder, 'churn'), 'w'),))\n"
        "    t.daemon = True\n"
        "    t.start()\n"
        "print('held'); sys.stdout.flush(); sys.stdin.read(); os._exit(0)\n",
        folder, held, churned, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    if holder.stdout.readline() != b"held\n":
        raise SystemExit("bench_write.py: the lock holder failed")
    return holder


def ended(process):
    process.stdin.close()
    process.wait()


def beside_locks(where, held, churned):
    config = config_of_128_ports()
    folder = folder_of_300(where)
    holder = lock_holder(folder, held, churned)
    try:
        best = best_call(config, os.path.join(folder, "ports.conf"))
        print("%-12s replaced beside %d locks held, %d churned: %.1f us" % (
            where, held, churned, best * 1e6))
    finally:
        ended(holder)
        shutil.rmtree(folder)


def flocks_a_second(path, seconds=0.5):
    """How many times a second this process takes and drops an flock on
    the file `path`, over `seconds`."""
    import fcntl
    import time
    with open(path, "w") as f:
        n, start = 0, time.time()
        while time.time() < start + seconds:
            for _ in range(100):
                fcntl.flock(f, fcntl.LOCK_EX)
                fcntl.flock(f, fcntl.LOCK_UN)
            n += 100
        return n / (time.time() - start)


# Tries a lock of the kind argv[2] over the whole file without waiting
# 10,000 times, each on the file that argv[1] names then: an flock, or a
# POSIX lock from the start to the end (lockf's); prints how many failed.
TRIER = (
    "import errno, fcntl, sys\n"
    "call, kind = sys.argv[2].split()\n"
    "call, kind = getattr(fcntl, call), getattr(fcntl, kind)\n"
    "failed = 0\n"
    "for _ in range(10000):\n"
    "    with open(sys.argv[1], 'r+') as f:\n"
    "        try:\n"
    "            call(f, kind | fcntl.LOCK_NB)\n"
    "        except IOError as e:\n"
    "            if e.errno not in (errno.EAGAIN, errno.EACCES): raise\n"
    "            failed += 1\n"
    "print(failed)\n")

# Writes argv[1] in a loop until its standard input closes.
WRITER = (
    "import os, sys, threading\n"
    "sys.path.insert(0, sys.argv[2])\n"
    "from bench_write import config_of_128_ports\n"
    "config = config_of_128_ports()\n"
    "done = []\n"
    "threading.Thread(target=lambda: (sys.stdin.read(), done.append(1))).start()\n"
    "config.write_config(sys.argv[1])\n"
    "print('writing'); sys.stdout.flush()\n"
    "while not done: config.write_config(sys.argv[1])\n")


def answer(process):
    out = process.communicate()[0]
    if process.returncode:
        raise SystemExit("bench_write.py: a helper failed")
    return int(out)


class Writer(object):
    """A process writing `path` in a loop, from its first call to the end
    of the with block."""

    def __init__(self, path):
        self.path = path

    def __enter__(self):
        self.process = python(WRITER, self.path, os.path.dirname(os.path.abspath(__file__)),
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        if self.process.stdout.readline() != b"writing\n":
            ended(self.process)
            raise SystemExit("bench_write.py: the writer failed")
        return self

    def __exit__(self, *exc):
        ended(self.process)


def median(values):
    return sorted(values)[len(values) // 2]


def affinity(pid=0, cpus=None):
    """The processors the process `pid` (0: this one) may run on; first set
    to `cpus` where given."""
    import ctypes
    libc, mask = ctypes.CDLL(None), (ctypes.c_ubyte * 128)()
    if cpus is not None:
        for cpu in cpus:
            mask[cpu // 8] |= 1 << (cpu % 8)
        libc.sched_setaffinity(pid, ctypes.sizeof(mask), mask)
    libc.sched_getaffinity(pid, ctypes.sizeof(mask), mask)
    return [cpu for cpu in range(8 * len(mask)) if mask[cpu // 8] >> (cpu % 8) & 1]


def bystanders(where, held=100000):
    import signal
    folder = tempfile.mkdtemp(dir=where)
    try:
        holder = lock_holder(folder, held, 0)
        try:
            own = os.path.join(folder, "own")
            alone, beside = [], []
            # Rounds with the writer stopped and running in turn, so that
            # the machine's other load weighs on both alike; the writer and
            # this process each on a processor of its own, so that the
            # writer takes none of this one's time.
            cpus = affinity()
            with Writer(os.path.join(folder, "ports.conf")) as writer:
                try:
                    if len(cpus) >= 2:
                        affinity(0, cpus[-2:-1])
                        affinity(writer.process.pid, cpus[-1:])
                    for _ in range(5):
                        writer.process.send_signal(signal.SIGSTOP)
                        alone.append(flocks_a_second(own))
                        writer.process.send_signal(signal.SIGCONT)
                        beside.append(flocks_a_second(own))
                finally:
                    affinity(0, cpus)
        finally:
            ended(holder)
        print("%-12s a bystander's flocks a second beside %d locks held: %d alone, %d beside "
              "a writer in a loop" % (where, held, median(alone), median(beside)))
        path = os.path.join(folder, "tried.conf")
        with Writer(path):
            failed = [answer(python(TRIER, path, kind, stdout=subprocess.PIPE))
                      for kind in ("flock LOCK_EX", "flock LOCK_SH", "lockf LOCK_EX",
                                   "lockf LOCK_SH")]
        print("%-12s beside a writer in a loop, failures in 10,000 tries without waiting: "
              "flock %d exclusive, %d shared; lockf %d exclusive, %d shared"
              % ((where,) + tuple(failed)))
    finally:
        shutil.rmtree(folder)


def main(argv):
    wheres = argv[1:] or ["/dev/shm", tempfile.gettempdir()]
    for where in wheres:
        bench(where)
    beside_locks(wheres[0], 10000, 50)
    beside_locks(wheres[0], 100000, 0)
    bystanders(wheres[0])


if __name__ == "__main__":
    main(sys.argv)
