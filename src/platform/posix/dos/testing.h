// Test controls of the posix binding's DOS services: the same switches as
// the TARVIK_FAIL_*, TARVIK_SHORT_* and TARVIK_WRITE_DELAY_MS settings,
// plus a reset and a count of open handles so that a test can check that
// nothing leaked.
#pragma once

#include <string>

#include "platform/types.h"

namespace posixdos {

// Reads the drive map, the long-name switch and the fault switches from the
// environment again, closes every file and search the binding still holds,
// makes the host's current folder current again and zeroes the call
// counters. Returns how many handles and searches it had to close.
int Reset();

// Files and searches open now.
int OpenHandleCount();

void SetLongNames(bool on);
// An empty folder unmaps the drive. Z: cannot be changed.
bool MapDrive(char letter, const std::string &hostFolder);

enum class Call { kOpen, kRead, kWrite };

// The n-th call of that kind (counted from the last reset, from 1) fails
// with the DOS error given; with fromThenOn every later one fails too.
// n = 0 turns it off. Reads and writes count only calls that move data.
void FailCall(Call call, long n, bool fromThenOn = false,
              w16::WORD dosError = 5);
// The n-th read or write moves half the bytes asked for (a write reports
// no error then: a full disk).
void ShortTransfer(Call call, long n);
// Every write sleeps this long first.
void SetWriteDelay(int milliseconds);
void ClearFaults();
long CallCount(Call call);

// Full pieces of written files that the binding's writing thread has
// taken since the process started, and a wait before each that it writes
// (0: none), so that a call that did not wait for them would find them
// missing.
long PiecesWrittenAside();
void SetAsideDelay(int milliseconds);

// At most this many files open at once (DOS error 4 beyond).
void SetHandleLimit(int handles);

// 'A'..'Z'.
char CurrentDrive();
// The current folder of a drive in its DOS form, e.g. "D:\X".
std::string CurrentFolder(char drive);

} // namespace posixdos
