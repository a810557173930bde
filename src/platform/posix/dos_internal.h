// What the calls of the posix binding's DOS share: the handle table, the
// fault switches, results and error numbers. Inside the binding only.
#pragma once

#include "platform/dos.h"
#include "platform/posix/faults.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <ctime>
#include <memory>
#include <vector>

namespace w16::dosimpl {

using posixfaults::Countdown;

// DOS errors beyond the ones the program names.
constexpr WORD kErrInvalidFunction = 1;
constexpr WORD kErrInvalidAccess = 12;
constexpr WORD kErrSeek = 25;
constexpr WORD kErrFileExists = 80;

// Handles 0-4 are DOS's standard devices; ours start after them.
constexpr int kFirstHandle = 5;
constexpr int kHandleSlots = 250;
constexpr int kSearchSlots = 64;

// Files opened for reading only are read from the host in large blocks:
// the program reads its own file a few bytes or 2 K at a time, and a host
// call for each would cost more than the bytes. The DOS view (counts,
// positions, faults) stays that of single reads. Writes through another
// handle of the same file drop its blocks.
constexpr std::size_t kReadAheadSize = 32 * 1024;

struct ReadAhead {
  bool on = false; // a file open for reading only
  dev_t dev = 0;   // the file, for every handle
  ino_t ino = 0;
  std::unique_ptr<char[]> data; // made on the first read
  off_t start = 0;              // file position of data[0]
  std::size_t length = 0;       // bytes held; the host is at start + length
  std::size_t pos = 0;          // next byte for DOS
};

struct DosState {
  bool loaded = false;
  std::array<int, kHandleSlots> fds{};
  std::array<ReadAhead, kHandleSlots> ahead{};
  std::vector<std::size_t> readAheadSlots; // the slots reading ahead
  int handleLimit = kHandleSlots;
  std::array<bool, kSearchSlots> searches{};
  BYTE defaultDta[128] = {};
  void *dta = nullptr;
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

// ---- Results --------------------------------------------------------------
void Ok(DOSREGS *r);
void Fail(DOSREGS *r, WORD error);
// The DOS error for a host errno.
WORD DosErrorOf(int error);

// ---- Handles (dos_handles.cpp) ----------------------------------------------
// The host descriptor of a DOS handle, or -1.
int HostFd(WORD handle);
// Closes every file and search; returns how many there were.
int CloseAll();
// Gives an open host file its DOS handle (in AX) or fails with DOS error 4
// when the table is full (the descriptor is closed then). flags are the
// open's: a file opened for reading only is read ahead.
void AttachHandle(DOSREGS *r, int fd, const struct stat &st, int flags);
void Read(DOSREGS *r);         // 3Fh
void Write(DOSREGS *r);        // 40h
void Seek(DOSREGS *r);         // 42h
void Close(DOSREGS *r);        // 3Eh
void FileDateTime(DOSREGS *r); // 57h

// ---- Path calls (dos_paths.cpp) ---------------------------------------------
void LfnOpen(DOSREGS *r);                   // 716Ch
void Create(DOSREGS *r);                    // 3Ch
void Open(DOSREGS *r);                      // 3Dh
void MakeDir(DOSREGS *r, bool longNames);   // 39h, 7139h
void ChangeDir(DOSREGS *r, bool longNames); // 3Bh, 713Bh
void LfnFindFirst(DOSREGS *r);              // 714Eh
void LfnFindClose(DOSREGS *r);              // 71A1h
void FindFirst(DOSREGS *r);                 // 4Eh
void LfnPathName(DOSREGS *r);               // 7160h

// ---- Time (dos_time.cpp) ----------------------------------------------------
// A host time as a DOS date and time (local, clamped to 1980..2107).
void DosDateTime(time_t t, WORD *date, WORD *time);
// A DOS date and time as a host time (local).
time_t HostTime(WORD date, WORD time);
// 100 ns steps since 1601, as the long-name find data gives times.
void FileTime(const struct timespec &ts, DWORD out[2]);

} // namespace w16::dosimpl
