// The binding's writing thread: it writes the full held pieces of one file
// in order and reserves the space of the piece after the one being filled,
// while the program goes on filling the next. Both of the file's host calls
// that take its lock stay on this thread, so they never wait for each
// other. The calling thread takes a write only once its space is reserved,
// and waits for the thread to be done (WriterDrain) before any call that
// would see the held bytes.
#include "platform/posix/dos/internal.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>

namespace posixdos {

namespace {

using Word = std::atomic<std::uint32_t>;

// Sleeps while word still holds seen; a return may be early, so every
// caller looks at what it waits for again.
void FutexWait(Word &word, std::uint32_t seen) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t *>(&word),
          FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}

void FutexWake(Word &word) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t *>(&word),
          FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

// Shared by the two threads. Every field is atomic with the default order:
// a sleeper sets its flag and then looks for work, a poster changes the
// work and then looks at the flag, so one of them always sees the other.
// The counters only grow (from file to file too) and wrap harmlessly.
struct Writer {
  std::atomic<int> fd{-1}; // the file being written, or -1
  Word handed{0};          // pieces handed over
  Word written{0};         // pieces written, or skipped after a failure
  std::atomic<char *> pieces[kWriterPieces] = {};
  std::atomic<std::size_t> lengths[kWriterPieces] = {};
  std::atomic<off_t> reserved{0}; // space reserved up to here
  std::atomic<off_t> wanted{0};   // reserve up to here
  std::atomic<off_t> asked{0};    // the furthest a reservation reached
  std::atomic<off_t> reservedLen{0};
  std::atomic<int> writeError{0}; // errno of the first failed write
  std::atomic<bool> reserveFailed{false};
  std::atomic<bool> busy{false}; // in a step: fd may be in use
  Word toWorker{0}, toMain{0};   // bumped at each change, for the sleeper
  std::atomic<bool> workerAsleep{false}, mainAsleep{false};
  bool started = false; // this process has the thread (calling thread only)
  bool broken = false;  // no thread could be had
  bool forkHandled = false;
  std::atomic<int> delayMs{0};    // tests: each piece waits this long first
  std::atomic<long> failPiece{0}; // tests: the piece that fails (0: none)
  std::atomic<long> pieceCount{0};
};

// Made at start-up: its first values are not all zero, and the stub's
// file holds no writable data.
Writer &g_writer = *new Writer;
// Where each side last ran, plus one (0: not known), so as not to spin
// beside the other.
constexpr int kWriterSide = 0, kCallerSide = 1;
std::atomic<int> g_cpuOf[2];

bool WantsReservation(const Writer &w) {
  return !w.reserveFailed && w.writeError == 0 && w.reserved < w.wanted;
}

bool HasWork(const Writer &w) {
  return w.fd >= 0 && (WantsReservation(w) || w.handed != w.written);
}

// One reservation or one piece; false when there was nothing to do.
bool Step(Writer &w) {
  w.busy = true;
  g_cpuOf[kWriterSide] = sched_getcpu() + 1;
  const int fd = w.fd;
  bool did = false;
  if (fd >= 0 && WantsReservation(w)) {
    // The calling thread waits for this one, so it comes first.
    const off_t from = w.reserved;
    const off_t piece = static_cast<off_t>(kWriteBehindSize);
    if (from + piece > w.asked) {
      w.asked = from + piece;
    }
    if (HostReserve(fd, from, piece)) {
      w.reservedLen += piece;
      w.reserved = from + piece;
    } else {
      w.reserveFailed = true; // the calling thread tries it again itself
    }
    did = true;
  } else if (fd >= 0 && w.handed != w.written) {
    if (const int ms = w.delayMs; ms > 0) {
      const timespec pause{0, ms * 1000000L};
      nanosleep(&pause, nullptr);
    }
    const std::uint32_t next = w.written;
    const char *from = w.pieces[next % kWriterPieces];
    const std::size_t length = w.lengths[next % kWriterPieces];
    std::size_t done = 0;
    const long count = ++w.pieceCount;
    if (w.writeError == 0 && count == w.failPiece) {
      w.writeError = EIO;
    } else if (w.writeError == 0 && !HostWriteAll(fd, from, length, &done)) {
      w.writeError = errno;
    }
    w.written = next + 1;
    did = true;
  }
  w.busy = false;
  ++w.toMain;
  if (w.mainAsleep) {
    FutexWake(w.toMain);
  }
  return did;
}

// A piece fills in about 50 microseconds: a thread that slept between
// pieces would be woken for each, at the price of a host call on both
// sides and often of the waker's processor, so each side looks again for
// a while before it sleeps. Never while the other runs on the same
// processor: there spinning only keeps it from running.
constexpr long kSpinNs = 200 * 1000;

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

long NanosSince(const timespec &start) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - start.tv_sec) * 1000000000L +
         (now.tv_nsec - start.tv_nsec);
}

// True when done(w) came to hold while spinning.
template <typename Done> bool SpinFor(const Writer &w, Done done, int side) {
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (done(w)) {
        return true;
      }
      Pause();
    }
    const int cpu = sched_getcpu();
    g_cpuOf[side] = cpu + 1;
    if (cpu + 1 == g_cpuOf[1 - side] || NanosSince(start) > kSpinNs) {
      return false;
    }
  }
}

void *WriterMain(void *) {
  Writer &w = g_writer;
  for (;;) {
    const std::uint32_t seen = w.toWorker;
    if (Step(w) || SpinFor(w, HasWork, kWriterSide)) {
      continue;
    }
    w.workerAsleep = true;
    if (!HasWork(w)) {
      FutexWait(w.toWorker, seen);
    }
    w.workerAsleep = false;
  }
  return nullptr;
}

void Post(Writer &w) {
  ++w.toWorker;
  if (w.workerAsleep) {
    FutexWake(w.toWorker);
  }
}

// Waits on the calling thread until done(w) holds.
template <typename Done> void WaitFor(Writer &w, Done done) {
  if (SpinFor(w, done, kCallerSide)) {
    return;
  }
  for (;;) {
    const std::uint32_t seen = w.toMain;
    if (done(w)) {
      return;
    }
    w.mainAsleep = true;
    if (!done(w)) {
      FutexWait(w.toMain, seen);
    }
    w.mainAsleep = false;
  }
}

// A child of fork has no writing thread: it starts its own when it needs
// one, with nothing of its parent's left to write.
void ForgetThread() {
  Writer &w = g_writer;
  w.started = false;
  w.fd = -1;
  w.written = w.handed.load();
  w.wanted = w.reserved.load();
  w.busy = false;
  w.workerAsleep = w.mainAsleep = false;
}

bool StartThread(Writer &w) {
  if (w.started) {
    return true;
  }
  if (w.broken) {
    return false;
  }
  // Signals are the calling thread's to take.
  sigset_t all, saved;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &saved);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attributes, 64 * 1024);
  pthread_t thread;
  const bool made =
      pthread_create(&thread, &attributes, WriterMain, nullptr) == 0;
  pthread_attr_destroy(&attributes);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  if (!made) {
    w.broken = true;
    return false;
  }
  if (!w.forkHandled) {
    w.forkHandled = pthread_atfork(nullptr, nullptr, ForgetThread) == 0;
  }
  w.started = true;
  return true;
}

// On one processor the thread could only take turns with the caller, for
// a handing and a switch per piece: the caller writes the file itself. A
// test's delay or failing piece asks for the thread.
// (Asked through syscall, which the futex calls import already.)
bool Worthwhile(const Writer &w) {
  unsigned long mask[16] = {};
  const long got = syscall(SYS_sched_getaffinity, 0, sizeof mask, mask);
  int processors = 0;
  for (const unsigned long m : mask) {
    processors += m == 0 ? 0 : (m & (m - 1)) != 0 ? 2 : 1;
  }
  return got <= 0 || processors > 1 || w.delayMs != 0 || w.failPiece != 0;
}

} // namespace

bool WriterEngage(int fd, const WriteSpace &space) {
  Writer &w = g_writer;
  if (!Worthwhile(w) || !StartThread(w)) {
    return false;
  }
  // The thread is idle (fd is -1): nothing it looks at is in use.
  w.reserved = space.reserved;
  w.wanted = space.reserved + static_cast<off_t>(kWriteBehindSize);
  w.asked = space.asked;
  w.reservedLen = space.reservedLen;
  w.writeError = 0;
  w.reserveFailed = false;
  w.fd = fd;
  Post(w);
  return true;
}

void WriterHand(char *piece, std::size_t length, off_t reserveTo) {
  Writer &w = g_writer;
  const std::uint32_t next = w.handed;
  w.pieces[next % kWriterPieces] = piece;
  w.lengths[next % kWriterPieces] = length;
  if (reserveTo > w.wanted) {
    w.wanted = reserveTo;
  }
  w.handed = next + 1;
  Post(w);
  g_cpuOf[kCallerSide] = sched_getcpu() + 1;
}

void WriterWaitForBuffer() {
  WaitFor(g_writer,
          [](const Writer &w) { return w.handed - w.written < kWriterPieces; });
}

bool WriterReserved(off_t end) {
  WaitFor(g_writer, [end](const Writer &w) {
    return w.reserved >= end || !WantsReservation(w);
  });
  return g_writer.reserved >= end;
}

long WriterPiecesHanded() {
  return g_writer.handed;
}

void WriterDelay(int milliseconds) {
  g_writer.delayMs = milliseconds;
}

void WriterFailPiece(long n) {
  g_writer.pieceCount = 0;
  g_writer.failPiece = n;
}

bool WriterFailed() {
  return g_writer.writeError != 0;
}

int WriterDrain(WriteSpace &space) {
  Writer &w = g_writer;
  WaitFor(w, [](const Writer &x) {
    return x.handed == x.written && !WantsReservation(x);
  });
  w.fd = -1;
  WaitFor(w, [](const Writer &x) { return !x.busy; });
  space.reserved = w.reserved;
  space.reservedLen = w.reservedLen;
  space.asked = w.asked;
  return w.writeError;
}

} // namespace posixdos
