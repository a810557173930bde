// What the calls of the posix binding's DOS share: the handle table, the
// fault switches, results and error numbers. Inside the binding only.
#pragma once

#include "platform/dos.h"
#include "platform/posix/kernel/faults.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <ctime>
#include <memory>
#include <new>
#include <vector>

namespace posixdos {

// The DOS services speak in the seam's types, values and calls.
using namespace w16;

using posixkernel::Countdown;

// Handles 0-4 are DOS's standard devices; ours start after them.
constexpr int kFirstHandle = 5;
constexpr int kHandleSlots = 250;
constexpr int kSearchSlots = 64;

// Files opened for reading only are read from the host in large blocks:
// the program reads its own file a few bytes or 2 K at a time, and a host
// call for each would cost more than the bytes. The DOS view (counts,
// positions, faults) stays that of single reads. Writes through another
// handle of the same file drop its blocks. A block of 64 KB, as large as
// the written pieces, took a stored member's copy 1.5 % faster than 32 KB,
// and is larger than any DOS read (at most 65,535 bytes). Blocks keep to
// the file's 64 KB boundaries (only the first after an open or a seek is
// short) and the binding's buffers start on a page, so the host copies
// whole pages between its cache and ours: 2.5 % off a stored member's copy.
constexpr std::size_t kReadAheadSize = 64 * 1024;
static_assert(kReadAheadSize > 0xFFFF, "a block is larger than any DOS read");
constexpr std::size_t kPageBytes = 4096;

// A buffer of the binding's that starts on a page.
struct PageFree {
  void operator()(char *p) const {
    ::operator delete[](p, std::align_val_t{kPageBytes});
  }
};
using PageBuffer = std::unique_ptr<char[], PageFree>;
inline PageBuffer NewPageBuffer(std::size_t size) {
  return PageBuffer(new (std::align_val_t{kPageBytes}) char[size]);
}

struct ReadAhead {
  bool on = false; // a file open for reading only
  dev_t dev = 0;   // the file, for every handle
  ino_t ino = 0;
  PageBuffer data;        // made on the first read
  off_t start = 0;        // file position of data[0]
  std::size_t length = 0; // bytes held; the host is at start + length
  std::size_t pos = 0;    // next byte for DOS
};

// Writes to a regular file whose size the binding knows are collected and
// handed to the host in pieces of kWriteBehindSize (write-behind): the
// program writes 2 K at a time. Disk space for what is held is reserved
// first (fallocate, kept beyond the end of the file and given back when the
// date is set or the file closed), so a full disk is still told at the very
// write that does not fit, as a short count. Where space cannot be
// reserved, writes go straight through. The held bytes of one file at a
// time go out before any other call (a seek, read, close, date, open,
// search, another file's write) and at exit.
constexpr std::size_t kWriteBehindSize = 64 * 1024;
// Reservations start at a page (a small file is the common case, and a
// reservation allocates and clears what it covers, so 16 KB for every file
// cost the many-small-files cases a seventh of their time) and double up
// to one held piece:
// what lies reserved past the end when the file is closed was allocated
// for nothing and is freed again, and larger pieces save too few calls to
// make up for it.
constexpr off_t kReserveMin = 4 * 1024;
constexpr off_t kReserveMax = static_cast<off_t>(kWriteBehindSize);

struct WriteSpace {
  bool on = false;       // writes may be held
  off_t pos = 0;         // the DOS position, held bytes included
  off_t size = 0;        // the file's size once the held bytes are out
  off_t reserved = 0;    // space reserved up to here
  off_t reservedLen = 0; // bytes reserved so far: the next piece doubles it
  off_t asked = 0;       // the furthest any reservation reached, even one
                         // that failed part-way: given back from size on
  WORD error = 0;        // a held write that failed: told at the next call
  bool full = false;     // that failure was a full disk
};

// From kStreamFrom on, a file's full pieces are written by the binding's
// writing thread (writer.cpp) while the next one fills: up to
// kWriterPieces are in its hands or being filled. Smaller files stay on the
// calling thread: handing over every file past one piece cost the
// small-files case 6 %.
constexpr std::size_t kWriterPieces = 4;
constexpr off_t kStreamFrom = 4 * static_cast<off_t>(kWriteBehindSize);

struct WriteBehind {
  int slot = -1; // whose bytes are held, or -1
  // kWriteBehindSize each, made on first use; data[current] is being
  // filled, the others may be with the writing thread.
  std::array<PageBuffer, kWriterPieces> data;
  std::size_t current = 0;
  std::size_t length = 0; // bytes held; they go at the host position
  bool streaming = false; // the writing thread has this file's full pieces
};

struct DosState {
  bool loaded = false;
  std::array<int, kHandleSlots> fds{};
  std::array<ReadAhead, kHandleSlots> ahead{};
  std::vector<std::size_t> readAheadSlots; // the slots reading ahead
  std::array<WriteSpace, kHandleSlots> space{};
  WriteBehind held;
  // A reservation beyond the end of a file does not meet the process's
  // file-size limit, which the write that crosses it must, at its own call:
  // under a limit every write goes straight through.
  bool fileSizeLimited = false;
  int handleLimit = kHandleSlots;
  std::array<bool, kSearchSlots> searches{};
  long opens = 0, reads = 0, writes = 0;
  Countdown failOpen, failRead, failWrite;
  long shortRead = 0, shortWrite = 0;
  int writeDelayMs = 0;
};

DosState &S();
// Reads the fault switches and the drive map again and closes everything;
// returns how many handles and searches were closed.
int Load();
void EnsureLoaded();

// The DOS error for a host errno.
WORD DosErrorOf(int error);

// ---- Handles (handles.cpp) ------------------------------------------------
// The host descriptor of a DOS handle, or -1.
inline int HostFd(const DosState &s, WORD handle) {
  const int slot = static_cast<int>(handle) - kFirstHandle;
  if (slot < 0 || slot >= kHandleSlots) {
    return -1;
  }
  return s.fds[static_cast<std::size_t>(slot)];
}
// Closes every file and search; returns how many there were.
int CloseAll();
// Gives an open host file its DOS handle or answers DOS error 4 when the
// table is full (the descriptor is closed then). flags are the open's: a
// file opened for reading only is read ahead.
WORD AttachHandle(int fd, const struct stat &st, int flags, WORD *handle);

// ---- Read-ahead (readahead.cpp) -------------------------------------------
// Serves a read of count bytes of a file read ahead (*got the count read).
WORD ReadAheadRead(int fd, ReadAhead &a, char *buffer, std::size_t count,
                   WORD *got);
// A write to writerSlot's file: what other handles read ahead of it goes.
void DropReadAhead(DosState &s, std::size_t writerSlot);

// ---- Write-behind (writebehind.cpp) ---------------------------------------
// Before a call (as the decoder names it): hands the held bytes to the host
// unless the call is a write to the very file that holds them or a call on
// a handle of another file; at exit, everything still held goes out.
void FlushBeforeCall(DosState &s, WORD function, WORD handle, WORD count);
void FlushAtExit();
// Holds count bytes of a write to slot; false when they must go straight
// through (nothing of this file is held then).
bool HoldWrite(DosState &s, std::size_t slot, int fd, const char *buffer,
               std::size_t count);
// Hands everything held to the host.
void FlushHeld(DosState &s);
// Gives back the space reserved beyond the end of the file.
void GiveBackReserve(int fd, WriteSpace &w);
// Writes everything of count bytes at the host position; false with errno
// on failure (a full disk is ENOSPC).
bool HostWriteAll(int fd, const char *from, std::size_t count,
                  std::size_t *done);
// Allocates length bytes of the file's disk space from from on, beyond its
// end too (its size stays); false with errno when the host cannot.
bool HostReserve(int fd, off_t from, off_t length);

// ---- The writing thread (writer.cpp) --------------------------------------
// Gives the file's full pieces to the writing thread from now on, its
// space reserved as far as w says, and has it reserve one piece more;
// false when no thread can be had.
bool WriterEngage(int fd, const WriteSpace &w);
// Hands over a full piece (it stays the caller's memory, untouched until
// written) and asks for space to be reserved up to reserveTo.
void WriterHand(char *piece, std::size_t length, off_t reserveTo);
// Waits until fewer than kWriterPieces pieces are in the thread's hands:
// the buffer after the one just handed over is free then.
void WriterWaitForBuffer();
// Waits for a reservation in progress; false unless space up to end is
// reserved (the thread could not reserve it, or a write failed).
bool WriterReserved(off_t end);
// Whether a handed piece failed to go out.
bool WriterFailed();
// Pieces handed over since the process started.
long WriterPiecesHanded();
// Tests: the thread waits this long before each piece.
void WriterDelay(int milliseconds);
// Tests and fault runs: the n-th piece the thread writes from now on fails
// as an I/O error would (0: none).
void WriterFailPiece(long n);
// Waits until every handed piece is written and the thread is done with
// the file; it is the calling thread's again, and w's reservation what the
// thread made of it. Returns the errno of a write that failed, or 0.
int WriterDrain(WriteSpace &w);

// ---- Time (time.cpp) ------------------------------------------------------
// A host time as a DOS date and time (local, clamped to 1980..2107).
void DosDateTime(time_t t, WORD *date, WORD *time);
// A DOS date and time as a host time (local).
time_t HostTime(WORD date, WORD time);
// 100 ns steps since 1601, as the long-name find data gives times.
void FileTime(const struct timespec &ts, DWORD out[2]);

} // namespace posixdos
