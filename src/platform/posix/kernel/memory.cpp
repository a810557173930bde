// Local and global memory over the C heap. Blocks never move: a handle is
// the block's address, and locking returns it. Every block is recorded so
// that a test can see what is still allocated and a bad handle is refused
// instead of freed. Small local blocks that are freed are kept for the next
// request of their size class.
#include "platform/kernel.h"
#include "platform/posix/kernel/faults.h"
#include "platform/posix/kernel/testing.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TV_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TV_ASAN 1
#endif
#ifdef TV_ASAN
#include <sanitizer/asan_interface.h>
#endif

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
  const posixkernel::Countdown c =
      posixkernel::CountdownSetting("TARVIK_FAIL_ALLOC");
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

// The live blocks, an open-addressed set of their addresses with the heap in
// the low bit (the C heap aligns every block to at least 8 bytes). The code
// tables take and give back several blocks per compressed block, so a record
// costs no allocation of its own and a look-up no tree walk; a handle that
// is not in the set is refused without its memory being read.
struct Slot {
  std::uintptr_t key; // 0: empty
  std::size_t bytes;  // as asked for
};

struct BlockSet {
  Slot *slots = nullptr;
  std::size_t mask = 0; // slots - 1; a power of two less one
  std::size_t live = 0;
};

BlockSet g_blocks;
static_assert(alignof(std::max_align_t) >= 2,
              "the heap bit needs aligned blocks");

std::uintptr_t Key(const void *block, Heap heap) {
  return reinterpret_cast<std::uintptr_t>(block) |
         (heap == Heap::kGlobal ? 1u : 0u);
}

std::size_t Home(std::uintptr_t key, std::size_t mask) {
  const std::uint64_t h =
      static_cast<std::uint64_t>(key >> 3) * 0x9E3779B97F4A7C15ull;
  return static_cast<std::size_t>(h >> 32) & mask;
}

// The slot that holds key, or the empty slot where it would go.
std::size_t Probe(const BlockSet &set, std::uintptr_t key) {
  std::size_t i = Home(key, set.mask);
  while (set.slots[i].key != 0 && set.slots[i].key != key) {
    i = (i + 1) & set.mask;
  }
  return i;
}

// Keeps the set at most half full; false when no larger table can be had.
bool Reserve(BlockSet *set) {
  if (set->slots != nullptr && (set->live + 1) * 2 <= set->mask + 1) {
    return true;
  }
  const std::size_t size = set->slots == nullptr ? 64 : (set->mask + 1) * 2;
  auto *slots = static_cast<Slot *>(std::calloc(size, sizeof(Slot)));
  if (slots == nullptr) {
    return false;
  }
  BlockSet grown{slots, size - 1, set->live};
  if (set->slots != nullptr) {
    for (std::size_t i = 0; i <= set->mask; ++i) {
      if (set->slots[i].key != 0) {
        grown.slots[Probe(grown, set->slots[i].key)] = set->slots[i];
      }
    }
    std::free(set->slots);
  }
  *set = grown;
  return true;
}

bool IsBlock(const void *block, Heap heap) {
  if (g_blocks.slots == nullptr || block == nullptr) {
    return false;
  }
  return g_blocks.slots[Probe(g_blocks, Key(block, heap))].key != 0;
}

// Empties slot i and moves up the entries after it that probed past it, so
// that no look-up stops short at the hole.
void EraseSlot(BlockSet *set, std::size_t i) {
  std::size_t hole = i;
  for (std::size_t j = (i + 1) & set->mask; set->slots[j].key != 0;
       j = (j + 1) & set->mask) {
    const std::size_t home = Home(set->slots[j].key, set->mask);
    // The entry at j may fill the hole when its home is not in (hole, j].
    const bool between =
        hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
    if (!between) {
      set->slots[hole] = set->slots[j];
      hole = j;
    }
  }
  set->slots[hole].key = 0;
  --set->live;
}

// Freed local blocks of up to SPARE_MAX_BYTES, by size class (16 bytes a
// class): the decoder takes and gives back some thirty small tables per
// compressed block, and the C heap's calloc and free cost several hundred
// instructions each. A class's blocks are all allocated at the class's size,
// so any of them serves any request of the class. A spare block is not live:
// freeing it again or locking it is refused as before. At most
// SPARE_LIMIT_BYTES are kept; beyond that a freed block goes back to the C
// heap.
constexpr std::size_t SPARE_GRAIN = 16;
constexpr std::size_t SPARE_MAX_BYTES = 4096 + SPARE_GRAIN;
constexpr std::size_t SPARE_CLASSES = SPARE_MAX_BYTES / SPARE_GRAIN + 1;
constexpr std::size_t SPARE_LIMIT_BYTES = 32768;
static_assert(sizeof(void *) <= SPARE_GRAIN, "a spare block holds its link");

struct Spares {
  void *first[SPARE_CLASSES] = {}; // a list linked through the blocks
  std::size_t bytes = 0;
};

Spares g_spares;

std::size_t SpareClass(std::size_t bytes) {
  return (bytes + SPARE_GRAIN - 1) / SPARE_GRAIN;
}

// A spare block of the class for a request of bytes, or null.
void *TakeSpare(std::size_t cls, std::size_t bytes) {
  void *block = g_spares.first[cls];
  if (block == nullptr) {
    return nullptr;
  }
#ifdef TV_ASAN
  ASAN_UNPOISON_MEMORY_REGION(block, cls * SPARE_GRAIN);
#endif
  std::memcpy(&g_spares.first[cls], block, sizeof(void *));
  g_spares.bytes -= cls * SPARE_GRAIN;
#ifdef TV_ASAN
  // Past the request stays off limits, as in a block of the C heap.
  ASAN_POISON_MEMORY_REGION(static_cast<char *>(block) + bytes,
                            cls * SPARE_GRAIN - bytes);
#else
  (void)bytes;
#endif
  return block;
}

// Keeps a freed block of the class; false when the spares are full.
bool KeepSpare(void *block, std::size_t cls) {
  if (g_spares.bytes + cls * SPARE_GRAIN > SPARE_LIMIT_BYTES) {
    return false;
  }
#ifdef TV_ASAN
  ASAN_UNPOISON_MEMORY_REGION(block, sizeof(void *));
#endif
  std::memcpy(block, &g_spares.first[cls], sizeof(void *));
  g_spares.first[cls] = block;
  g_spares.bytes += cls * SPARE_GRAIN;
#ifdef TV_ASAN
  // A use after the free is still caught while the block waits, past the
  // link: the leak check does not follow links through poisoned memory.
  ASAN_POISON_MEMORY_REGION(static_cast<char *>(block) + sizeof(void *),
                            cls * SPARE_GRAIN - sizeof(void *));
#endif
  return true;
}

void *Allocate(Heap heap, bool zero, std::size_t bytes) {
  if (CountAllocation()) {
    return nullptr;
  }
  if (!Reserve(&g_blocks)) {
    return nullptr;
  }
  // A block of 0 bytes is still a distinct block.
  const std::size_t size = bytes == 0 ? 1 : bytes;
  void *block = nullptr;
  if (heap == Heap::kLocal && size <= SPARE_MAX_BYTES) {
    const std::size_t cls = SpareClass(size);
    block = TakeSpare(cls, size);
    if (block != nullptr) {
      if (zero) {
        std::memset(block, 0, size);
      }
    } else {
      block = zero ? std::calloc(1, cls * SPARE_GRAIN)
                   : std::malloc(cls * SPARE_GRAIN);
#ifdef TV_ASAN
      if (block != nullptr) {
        ASAN_POISON_MEMORY_REGION(static_cast<char *>(block) + size,
                                  cls * SPARE_GRAIN - size);
      }
#endif
    }
  } else {
    block = zero ? std::calloc(1, size) : std::malloc(size);
  }
  if (block != nullptr) {
    g_blocks.slots[Probe(g_blocks, Key(block, heap))] = {Key(block, heap),
                                                         size};
    ++g_blocks.live;
  }
  return block;
}

// Frees a block of the given heap; false when it is not one.
bool Release(void *block, Heap heap) {
  if (block == nullptr || g_blocks.slots == nullptr) {
    return false;
  }
  const std::size_t i = Probe(g_blocks, Key(block, heap));
  if (g_blocks.slots[i].key == 0) {
    return false;
  }
  const std::size_t size = g_blocks.slots[i].bytes;
  EraseSlot(&g_blocks, i);
  if (heap == Heap::kLocal && size <= SPARE_MAX_BYTES &&
      KeepSpare(block, SpareClass(size))) {
    return true;
  }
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
  return static_cast<unsigned>(g_blocks.live);
}
