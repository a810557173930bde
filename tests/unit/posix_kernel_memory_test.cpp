// Memory, allocation failure injection, the unwind, error mode, version
// word and fake libraries of the posix KERNEL.
#include "platform/kernel.h"
#include "platform/posix/kernel/posix.h"
#include "platform/posix/kernel/testing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace w16;

namespace {

// Exercises the local and global heaps, the allocation failure countdown, Catch and Throw, the
// error mode, the version word and the fake library table through the public calls and the Test
// hooks. The heap tests run on this fixture: it disarms the countdown and notes the number of live
// blocks before a test, then disarms again and demands the same number afterwards. A test must
// therefore free what it takes, on its failure paths too. The other tests have no fixture and put
// back or clear the process-wide state they change.
class KernelMemory : public ::testing::Test {
protected:
  void SetUp() override {
    // The countdown belongs to the process, not to a test: one left armed would fail allocations
    // here. Zero means that none fails.
    TestFailAllocation(0);
    // The baseline need not be zero, so blocks held from before the test are not taken for leaks.
    live_ = TestLiveBlocks();
  }
  void TearDown() override {
    // A fatal assertion leaves the test body early but still comes through here, so a countdown
    // armed by the test cannot reach the next one.
    TestFailAllocation(0);
    EXPECT_EQ(TestLiveBlocks(), live_) << "a block leaked";
  }
  unsigned live_ = 0;
};

TEST_F(KernelMemory, BlocksAreZeroFilledOnRequestAndFreed) {
  // 32776 is 32768 + 8, a size that no longer fits a signed 16-bit integer.
  HLOCAL local = LocalAlloc(LMEM_ZEROINIT, 32776);
  ASSERT_NE(local, nullptr);
  // The handle is used as the address of the bytes, which holds for a block that is not moveable.
  // The global block below is moveable and has to be locked first.
  const auto *bytes = reinterpret_cast<const unsigned char *>(local);
  for (int i = 0; i < 32776; ++i) {
    ASSERT_EQ(bytes[i], 0) << "at " << i;
  }
  HGLOBAL global = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 1024);
  ASSERT_NE(global, nullptr);
  void *address = GlobalLock(global);
  ASSERT_NE(address, nullptr);
  EXPECT_EQ(static_cast<const char *>(address)[1023], 0);
  EXPECT_EQ(GlobalHandle(address), global);
  EXPECT_EQ(TestLiveBlocks(), live_ + 2);
  // FALSE is the good result here: the single lock is undone and the lock count is back at zero.
  EXPECT_FALSE(GlobalUnlock(global));
  // The free calls return null on success and the handle itself on refusal. The tests below rely
  // on both.
  EXPECT_EQ(GlobalFree(global), nullptr);
  EXPECT_EQ(LocalFree(local), nullptr);
  EXPECT_EQ(LocalFree(nullptr), nullptr);
}

TEST_F(KernelMemory, ForeignHandlesAreRefused) {
  int notABlock = 0;
  // The address of a stack variable never came from either heap, so the free has to recognise it
  // as unknown and hand it back.
  auto *foreign = reinterpret_cast<HLOCAL>(&notABlock);
  EXPECT_EQ(LocalFree(foreign), foreign);
  HLOCAL local = LocalAlloc(LMEM_FIXED, 16);
  ASSERT_NE(local, nullptr);
  // A local block is not a global one.
  EXPECT_EQ(GlobalLock(reinterpret_cast<HGLOBAL>(local)), nullptr);
  // The refusal must also leave the block intact, or the LocalFree that follows would not succeed.
  EXPECT_EQ(GlobalFree(reinterpret_cast<HGLOBAL>(local)),
            reinterpret_cast<HGLOBAL>(local));
  EXPECT_EQ(LocalFree(local), nullptr);
  EXPECT_EQ(LocalFree(local), local); // freed twice
}

// Many blocks at once, freed in a scattered order: each stays known until
// it is freed, and is refused after, whatever was freed around it.
TEST_F(KernelMemory, ManyBlocksAreKnownUntilFreedInAnyOrder) {
  constexpr unsigned kBlocks = 3000;
  std::vector<HLOCAL> blocks;
  for (unsigned i = 0; i < kBlocks; ++i) {
    // Indices 0, 3, 6 and so on are global, which gives 1000 global and 2000 local blocks. Sizes
    // run from 0 to 69, so zero-byte requests occur in both heaps and must still yield a handle of
    // their own.
    blocks.push_back(
        i % 3 == 0 ? reinterpret_cast<HLOCAL>(GlobalAlloc(GMEM_FIXED, i % 70))
                   : LocalAlloc(LMEM_FIXED, static_cast<UINT>(i % 70)));
    ASSERT_NE(blocks.back(), nullptr);
  }
  EXPECT_EQ(TestLiveBlocks(), live_ + kBlocks);
  std::vector<bool> freed(kBlocks, false);
  for (unsigned k = 0; k < kBlocks; ++k) {
    // Having no common factor with 3000, the step visits each index exactly once: k = 0, 1, 2, 3
    // gives 0, 1237, 2474, 711. The product stays below four million, so it does not wrap.
    const unsigned i = (k * 1237u) % kBlocks; // 1237 is prime to 3000
    const bool global = i % 3 == 0;
    if (global) {
      auto *g = reinterpret_cast<HGLOBAL>(blocks[i]);
      // The wrong heap is tried while the block is still live. It must refuse without harm, since
      // the right free comes next and has to succeed.
      ASSERT_EQ(LocalFree(blocks[i]), blocks[i]) << "a global block as local";
      // For a fixed global block the handle is the address, so locking gives the same value back.
      ASSERT_EQ(GlobalLock(g), static_cast<void *>(g));
      ASSERT_EQ(GlobalFree(g), nullptr) << "block " << i;
      // Nothing is allocated inside this loop, so the address cannot have been given out again and
      // the second free must be refused.
      ASSERT_EQ(GlobalFree(g), g) << "block " << i << " freed twice";
    } else {
      ASSERT_EQ(GlobalFree(reinterpret_cast<HGLOBAL>(blocks[i])),
                reinterpret_cast<HGLOBAL>(blocks[i]));
      ASSERT_EQ(LocalFree(blocks[i]), nullptr) << "block " << i;
      ASSERT_EQ(LocalFree(blocks[i]), blocks[i]) << "block " << i;
    }
    freed[i] = true;
    // A full scan after each free would make nine million probes. Every 97th step gives 31 scans,
    // from k = 0 to k = 2910.
    if (k % 97 == 0) {
      for (unsigned j = 0; j < kBlocks; ++j) {
        // Only global blocks can be probed this way, as GlobalLock refuses local ones. A lost
        // local block shows when its own LocalFree is refused.
        if (!freed[j] && j % 3 == 0) {
          ASSERT_NE(GlobalLock(reinterpret_cast<HGLOBAL>(blocks[j])), nullptr)
              << "block " << j << " lost after " << k + 1 << " frees";
        }
      }
    }
  }
  EXPECT_EQ(TestLiveBlocks(), live_);
}

// A freed small local block is kept for the next request of its size class:
// it must come back zero-filled when that is asked, over the bytes its last
// owner wrote and over those it never asked for.
TEST_F(KernelMemory, AKeptLocalBlockComesBackZeroFilledOnRequest) {
  struct Case {
    UINT first;  // written all over, then freed
    UINT second; // asked for with LMEM_ZEROINIT
  };
  // Both sizes of a pair must fall in one size class, or the reuse check fails. With {17, 32} the
  // second request reaches 15 bytes beyond what the first owner asked for; {0, 9} does the same
  // from an empty request.
  const Case cases[] = {{16, 16}, {17, 32}, {40, 33}, {2056, 2056}, {0, 9}};
  for (const Case &c : cases) {
    HLOCAL first = LocalAlloc(LMEM_FIXED, c.first);
    ASSERT_NE(first, nullptr);
    // The fill is not zero, so a stale byte cannot pass for a cleared one.
    std::memset(first, 0xA5, c.first);
    ASSERT_EQ(LocalFree(first), nullptr);
    HLOCAL second = LocalAlloc(LMEM_ZEROINIT, c.second);
    // The same address proves that the kept block was reused. Without this check, fresh memory
    // that happened to be zero could pass the loop below.
    ASSERT_EQ(second, first) << c.first << " then " << c.second
                             << " bytes: the kept block was not used";
    const auto *bytes = reinterpret_cast<const unsigned char *>(second);
    for (UINT i = 0; i < c.second; ++i) {
      ASSERT_EQ(bytes[i], 0) << c.first << " then " << c.second << ", at " << i;
    }
    EXPECT_EQ(LocalFree(second), nullptr);
    // A kept block is still held by the allocator but is no longer live, so its handle must be
    // refused like that of any freed block.
    EXPECT_EQ(LocalFree(second), second) << "a kept block freed twice";
    EXPECT_EQ(GlobalLock(reinterpret_cast<HGLOBAL>(second)), nullptr);
  }
  // More freed than is kept: the rest goes back to the C heap, and what
  // comes back later is still whole and zero-filled.
  std::vector<HLOCAL> blocks;
  // The second round is the one that can meet memory filled with 0x5A by the first.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 200; ++i) {
      // Sizes go from 1000 to 1078 in steps of 13, so checking and filling the first 1000 bytes
      // stays inside each block.
      blocks.push_back(
          LocalAlloc(LMEM_ZEROINIT, static_cast<UINT>(1000 + 13 * (i % 7))));
      ASSERT_NE(blocks.back(), nullptr);
      const auto *bytes = reinterpret_cast<unsigned char *>(blocks.back());
      for (int k = 0; k < 1000; ++k) {
        ASSERT_EQ(bytes[k], 0) << "round " << round << ", block " << i;
      }
      std::memset(blocks.back(), 0x5A, 1000);
    }
    // Freeing waits until all 200 blocks are live, so that they arrive at the allocator together
    // and exceed what it keeps.
    for (HLOCAL b : blocks) {
      ASSERT_EQ(LocalFree(b), nullptr);
    }
    // These handles are dead now; left in the list, they would be freed again at the end of the
    // second round.
    blocks.clear();
  }
}

TEST_F(KernelMemory, TheNthAllocationFailsOnce) {
  TestFailAllocation(3);
  // Plain pointers let handles of both heaps share one list; each is cast back to its own type for
  // the free.
  std::vector<void *> got;
  got.push_back(LocalAlloc(LMEM_ZEROINIT, 10));
  got.push_back(GlobalAlloc(GMEM_ZEROINIT, 10));
  got.push_back(LocalAlloc(LMEM_ZEROINIT, 10)); // the third: both heaps count
  got.push_back(GlobalAlloc(GMEM_ZEROINIT, 10));
  EXPECT_NE(got[0], nullptr);
  EXPECT_NE(got[1], nullptr);
  EXPECT_EQ(got[2], nullptr);
  EXPECT_NE(got[3], nullptr);
  // The refused request counts as well: three blocks were given and one was denied, which makes 4.
  EXPECT_EQ(TestAllocationCount(), 4u);
  LocalFree(static_cast<HLOCAL>(got[0]));
  GlobalFree(static_cast<HGLOBAL>(got[1]));
  GlobalFree(static_cast<HGLOBAL>(got[3]));
}

TEST_F(KernelMemory, FromThenOnEveryLaterAllocationFails) {
  // With the second argument true the failure persists: request 1 succeeds and requests 2 to 11
  // are all denied.
  TestFailAllocation(2, true);
  HLOCAL first = LocalAlloc(LMEM_FIXED, 1);
  EXPECT_NE(first, nullptr);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(LocalAlloc(LMEM_FIXED, 1), nullptr);
    EXPECT_EQ(GlobalAlloc(GMEM_FIXED, 1), nullptr);
  }
  // Zero has to end the persistent mode too, as the allocation after it shows.
  TestFailAllocation(0);
  HLOCAL after = LocalAlloc(LMEM_FIXED, 1);
  EXPECT_NE(after, nullptr);
  LocalFree(first);
  LocalFree(after);
}

TEST_F(KernelMemory, TheEnvironmentSettingIsReadAsNOrNPlus) {
  struct Case {
    const char *setting;
    std::vector<bool> fails; // of the first allocations
  };
  // A malformed setting must switch nothing on, not be read in part. The rows for "x3" and "3x"
  // cover three allocations because a reader that picked out the 3 would fail only the third.
  const Case cases[] = {
      {"2", {false, true, false, false}},
      {"2+", {false, true, true, true}},
      {"1", {true, false, false}},
      {"0", {false, false}},
      {"", {false, false}},
      {"x3", {false, false, false}},
      {"3x", {false, false, false}},
      {"-1", {false, false}},
  };
  for (const Case &c : cases) {
    setenv("TARVIK_FAIL_ALLOC", c.setting, 1);
    // The variable is read only when asked for, so this must follow setenv. It also starts the
    // count afresh, which makes the next allocation number 1 in each case.
    TestReadAllocationSetting();
    for (std::size_t i = 0; i < c.fails.size(); ++i) {
      HLOCAL block = LocalAlloc(LMEM_FIXED, 8);
      EXPECT_EQ(block == nullptr, c.fails[i])
          << "setting '" << c.setting << "', allocation " << i + 1;
      // The block may be null here, which LocalFree accepts.
      LocalFree(block);
    }
  }
  unsetenv("TARVIK_FAIL_ALLOC");
  // Reading once more with the variable gone leaves no countdown from the last case.
  TestReadAllocationSetting();
}

// What the shell does with the abort frame, for every failing allocation
// of a small sequence: each step leaves nothing behind.
TEST_F(KernelMemory, FailureLoopLeavesNothingAllocated) {
  CATCHBUF frame{};
  int completed = 0;
  // The sequence makes three allocations, so n = 1 to 3 each break one of them and n = 4 lies
  // beyond the end and lets it complete.
  for (unsigned n = 1; n <= 4; ++n) {
    TestFailAllocation(n);
    HLOCAL a = nullptr;
    HLOCAL b = nullptr;
    HGLOBAL c = nullptr;
    // Catch gives 0 when the body runs to its end and otherwise the code thrown. The handles live
    // outside the body so that they can still be freed after the unwind.
    const int code = Catch(&frame, [&] {
      a = LocalAlloc(LMEM_ZEROINIT, 100);
      b = LocalAlloc(LMEM_ZEROINIT, 100);
      c = GlobalAlloc(GMEM_ZEROINIT, 100);
      if (a == nullptr || b == nullptr || c == nullptr) {
        Throw(&frame, 2);
      }
    });
    // Whichever request failed left a null handle, so these frees depend on null being accepted.
    // With n = 2, b is null while a and c hold blocks.
    LocalFree(a);
    LocalFree(b);
    GlobalFree(c);
    EXPECT_EQ(TestLiveBlocks(), live_);
    if (code == 0) {
      ++completed;
      EXPECT_EQ(TestAllocationCount(), 3u);
      EXPECT_EQ(n, 4u) << "completed although allocation " << n << " failed";
    } else {
      EXPECT_EQ(code, 2);
    }
  }
  EXPECT_EQ(completed, 1);
}

TEST(KernelFrame, CatchReturnsTheCodeOfTheInnermostUnwind) {
  CATCHBUF frame{};
  EXPECT_EQ(Catch(&frame, [] {}), 0);
  EXPECT_EQ(Catch(&frame, [&] { Throw(&frame, 1); }), 1);
  int inner = -1;
  const int outer = Catch(&frame, [&] {
    // The same frame is used again inside its own Catch. The inner call must put the outer state
    // back, or the Throw after it would not reach the outer Catch.
    inner = Catch(&frame, [&] { Throw(&frame, 2); });
    Throw(&frame, 1);
  });
  EXPECT_EQ(inner, 2);
  EXPECT_EQ(outer, 1);
  EXPECT_EQ(frame.armed, 0);
}

TEST(KernelSystem, ErrorModeGivesThePreviousMode) {
  const UINT before = SetErrorMode(SEM_FAILCRITICALERRORS);
  EXPECT_EQ(SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX),
            SEM_FAILCRITICALERRORS);
  // This puts the old mode back and returns the one just set: 0x8000 for the open-file flag with
  // 0x0001 for critical errors.
  EXPECT_EQ(SetErrorMode(before), 0x8001);
}

TEST(KernelSystem, VersionComesFromTheSetting) {
  struct Case {
    const char *setting; // nullptr: unset
    WORD low;
  };
  // The low byte is the major version and the high byte the minor, so 0x0A03 is 3.10. Without 0x
  // the setting is decimal: 778 = 3 * 256 + 10 = 0x030A. An unset, empty or unreadable setting
  // gives 0x5F03.
  const Case cases[] = {
      {nullptr, 0x5F03}, {"0x0A03", 0x0A03}, {"0x5f03", 0x5F03},
      {"778", 0x030A},   {"", 0x5F03},       {"garbage", 0x5F03},
  };
  const char *saved = std::getenv("TARVIK_VERSION");
  // The text is copied because setenv and unsetenv may invalidate the pointer that getenv
  // returned.
  const std::string keep = saved != nullptr ? saved : "";
  for (const Case &c : cases) {
    if (c.setting == nullptr) {
      unsetenv("TARVIK_VERSION");
    } else {
      setenv("TARVIK_VERSION", c.setting, 1);
    }
    EXPECT_EQ(LOWORD(GetVersion()), c.low)
        << (c.setting != nullptr ? c.setting : "(unset)");
  }
  // An unset variable is put back as unset, not as an empty one.
  if (saved != nullptr) {
    setenv("TARVIK_VERSION", keep.c_str(), 1);
  } else {
    unsetenv("TARVIK_VERSION");
  }
}

int g_registered = 0;
BOOL FakeRegister(HINSTANCE) {
  // Returning the running count lets the caller see from the result that this very function was
  // reached, and how often.
  return ++g_registered;
}
BOOL FakeUnregister(HINSTANCE) {
  return TRUE;
}

TEST(KernelLibraries, FakeLibrariesLoadByNameWithoutCase) {
  TestClearFakeLibraries();
  EXPECT_EQ(HandleValue(LoadLibrary("CTL3DV2.DLL")), 2u); // file not found
  TestRegisterFakeLibrary("CTL3DV2.DLL", {{"Ctl3dRegister", FakeRegister},
                                          {"Ctl3dUnregister", FakeUnregister}});
  HINSTANCE lib = LoadLibrary("ctl3dv2.dll");
  ASSERT_GE(HandleValue(lib), 32u);
  // The directory is ignored as well as the case, and a second load gives the same handle.
  EXPECT_EQ(LoadLibrary("C:\\WINDOWS\\SYSTEM\\Ctl3dV2.DLL"), lib);
  // Only the two successful loads count; the attempt made before the library was registered does
  // not.
  EXPECT_EQ(TestFakeLibraryLoads("CTL3DV2.DLL"), 2u);
  EXPECT_LT(HandleValue(LoadLibrary("CTL3D.DLL")), 32u);

  using Ctl3dProc = BOOL (*)(HINSTANCE);
  FARPROC proc = GetProcAddress(lib, "Ctl3dRegister");
  ASSERT_NE(proc, nullptr);
  g_registered = 0;
  // FARPROC is a generic pointer type, so it must be cast to the real signature before the call.
  EXPECT_EQ(reinterpret_cast<Ctl3dProc>(proc)(PosixInstanceHandle()), 1);
  EXPECT_EQ(g_registered, 1);
  EXPECT_EQ(GetProcAddress(lib, "Ctl3dAutoSubclass"), nullptr);
  EXPECT_EQ(GetProcAddress(PosixInstanceHandle(), "Ctl3dRegister"), nullptr);

  TestClearFakeLibraries();
  EXPECT_LT(HandleValue(LoadLibrary("CTL3DV2.DLL")), 32u);
  // The handle has outlived its library, and a lookup through it must give null, not the old
  // function.
  EXPECT_EQ(GetProcAddress(lib, "Ctl3dRegister"), nullptr);
}

} // namespace
