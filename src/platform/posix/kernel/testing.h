// Test switches of the posix KERNEL: allocation failure injection, fake
// libraries for LoadLibrary, and a look at what WinExec started. In-process
// tests use these; the same failure switch exists for whole runs as
// TARVIK_FAIL_ALLOC=N or N+.
#pragma once

#include "platform/kernel.h"

#include <initializer_list>
#include <string>

// Restarts the allocation count: the n-th LocalAlloc/GlobalAlloc from now
// on fails (and, with fromThenOn, every later one too). n = 0 turns
// injection off.
void TestFailAllocation(unsigned n, bool fromThenOn = false);
// Reads TARVIK_FAIL_ALLOC again (as at the first allocation of a run) and
// restarts the count.
void TestReadAllocationSetting();
// Allocations attempted (failed ones included) since the count restarted.
unsigned TestAllocationCount();
// Local and global blocks allocated and not yet freed.
unsigned TestLiveBlocks();

// One entry point of a fake library; any function pointer type converts.
struct TestFakeProc {
  std::string name;
  w16::FARPROC proc;
  template <class R, class... A>
  TestFakeProc(const char *n, R (*f)(A...))
      : name(n), proc(reinterpret_cast<w16::FARPROC>(f)) {}
};
// Makes LoadLibrary(name) succeed (name matched without regard to case,
// with or without a folder) and GetProcAddress find the given entries.
// Registering a name again replaces its entries.
void TestRegisterFakeLibrary(const std::string &name,
                             std::initializer_list<TestFakeProc> procs);
void TestClearFakeLibraries();
// How many times LoadLibrary has returned this fake library.
unsigned TestFakeLibraryLoads(const std::string &name);

// The private temporary folder the environment offers as TEMP when the
// process has none and TMPDIR names no folder, made below base (the
// program uses /tmp): "" when it is not a real folder of the user's own
// that only the user may write.
std::string PosixPrivateTempFolder(const std::string &base);

// Process id of the program the last successful WinExec started (0 when
// none), so that a test can wait for it.
int TestLastWinExecPid();
