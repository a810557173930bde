// Local and global memory over the C heap. Blocks never move: a handle is
// the block's address, and locking returns it. Every block is recorded so
// that a test can see what is still allocated and a bad handle is refused
// instead of freed.
#include "platform/kernel.h"
#include "platform/posix/faults.h"
#include "platform/posix/testing_kernel.h"

#include <cstdlib>
#include <map>

namespace {

struct Injection {
  bool loaded = false; // the environment has been read
  unsigned failAt = 0; // 0: no failure
  bool fromThenOn = false;
  unsigned count = 0;
};

// TARVIK_FAIL_ALLOC=N or N+; anything else turns injection off.
void ReadSetting(Injection *injection) {
  injection->loaded = true;
  injection->count = 0;
  const posixfaults::Countdown c =
      posixfaults::CountdownSetting("TARVIK_FAIL_ALLOC");
  injection->failAt = static_cast<unsigned>(c.n);
  injection->fromThenOn = c.fromThenOn;
}

Injection &Failures() {
  static Injection injection;
  if (!injection.loaded) {
    ReadSetting(&injection);
  }
  return injection;
}

// True when this allocation is to fail.
bool CountAllocation() {
  Injection &inj = Failures();
  ++inj.count;
  if (inj.failAt == 0) {
    return false;
  }
  return inj.fromThenOn ? inj.count >= inj.failAt : inj.count == inj.failAt;
}

enum class Heap { kLocal, kGlobal };

std::map<void *, Heap> &Blocks() {
  static std::map<void *, Heap> blocks;
  return blocks;
}

void *Allocate(Heap heap, bool zero, std::size_t bytes) {
  if (CountAllocation()) {
    return nullptr;
  }
  // A block of 0 bytes is still a distinct block.
  const std::size_t size = bytes == 0 ? 1 : bytes;
  void *block = zero ? std::calloc(1, size) : std::malloc(size);
  if (block != nullptr) {
    Blocks().emplace(block, heap);
  }
  return block;
}

bool IsBlock(const void *block, Heap heap) {
  const auto it = Blocks().find(const_cast<void *>(block));
  return it != Blocks().end() && it->second == heap;
}

// Frees a block of the given heap; false when it is not one.
bool Release(void *block, Heap heap) {
  const auto it = Blocks().find(block);
  if (it == Blocks().end() || it->second != heap) {
    return false;
  }
  Blocks().erase(it);
  std::free(block);
  return true;
}

} // namespace

namespace w16 {

HLOCAL LocalAlloc(UINT flags, UINT bytes) {
  return static_cast<HLOCAL>(
      Allocate(Heap::kLocal, (flags & LMEM_ZEROINIT) != 0, bytes));
}

HLOCAL LocalFree(HLOCAL block) {
  if (block == nullptr || Release(block, Heap::kLocal)) {
    return nullptr;
  }
  return block; // not a block of ours: Windows hands the handle back
}

HGLOBAL GlobalAlloc(UINT flags, DWORD bytes) {
  return static_cast<HGLOBAL>(
      Allocate(Heap::kGlobal, (flags & GMEM_ZEROINIT) != 0, bytes));
}

void *GlobalLock(HGLOBAL block) {
  return IsBlock(block, Heap::kGlobal) ? static_cast<void *>(block) : nullptr;
}

BOOL GlobalUnlock(HGLOBAL) {
  return FALSE; // blocks never move, so none stays locked
}

HGLOBAL GlobalHandle(const void *address) {
  return IsBlock(address, Heap::kGlobal)
             ? static_cast<HGLOBAL>(const_cast<void *>(address))
             : nullptr;
}

HGLOBAL GlobalFree(HGLOBAL block) {
  if (block == nullptr || Release(block, Heap::kGlobal)) {
    return nullptr;
  }
  return block;
}

} // namespace w16

void TestFailAllocation(unsigned n, bool fromThenOn) {
  Injection &inj = Failures();
  inj.failAt = n;
  inj.fromThenOn = fromThenOn;
  inj.count = 0;
}

void TestReadAllocationSetting() {
  ReadSetting(&Failures());
}

unsigned TestAllocationCount() {
  return Failures().count;
}

unsigned TestLiveBlocks() {
  return static_cast<unsigned>(Blocks().size());
}
