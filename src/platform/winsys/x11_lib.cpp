// Loading libX11 at run time: every call the presenter makes is looked up
// by name, and a library that lacks one counts as none.
#include "platform/winsys/x11_lib.h"

#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace winsys::x11 {

namespace {

// Every call the presenter makes, once: the list below gives both the
// names looked up (one string, so that no table of pointers needs
// relocating at start-up) and the slots of Lib they fill.
#define TV_X11_CALLS(X)                                                        \
  X(XOpenDisplay)                                                              \
  X(XCloseDisplay)                                                             \
  X(XConnectionNumber)                                                         \
  X(XDefaultScreen)                                                            \
  X(XRootWindow)                                                               \
  X(XDisplayWidth)                                                             \
  X(XDisplayHeight)                                                            \
  X(XDefaultDepth)                                                             \
  X(XDefaultVisual)                                                            \
  X(XCreateSimpleWindow)                                                       \
  X(XDestroyWindow)                                                            \
  X(XSelectInput)                                                              \
  X(XMapRaised)                                                                \
  X(XStoreName)                                                                \
  X(XInternAtom)                                                               \
  X(XSetWMProtocols)                                                           \
  X(XChangeProperty)                                                           \
  X(XSetInputFocus)                                                            \
  X(XPending)                                                                  \
  X(XNextEvent)                                                                \
  X(XFlush)                                                                    \
  X(XCreateGC)                                                                 \
  X(XFreeGC)                                                                   \
  X(XCreateImage)                                                              \
  X(XPutImage)                                                                 \
  X(XFree)                                                                     \
  X(XLookupString)                                                             \
  X(XSetErrorHandler)                                                          \
  X(XCreateFontCursor)                                                         \
  X(XDefineCursor)
#define TV_X11_NAME(call) #call "\0"
#define TV_X11_SLOT(call) offsetof(Lib, call),
constexpr char kNames[] = TV_X11_CALLS(TV_X11_NAME);
constexpr std::uint16_t kSlots[] = {TV_X11_CALLS(TV_X11_SLOT)};
#undef TV_X11_NAME
#undef TV_X11_SLOT
#undef TV_X11_CALLS

// Every slot of Lib filled exactly once: as many names as slots, each at
// a slot's place, no two at the same one.
constexpr bool FillsEverySlotOnce() {
  constexpr std::size_t kCount = sizeof(Lib) / sizeof(void *);
  std::size_t names = 0;
  for (const char c : kNames) {
    names += c == '\0' ? 1 : 0;
  }
  // The literal's own terminator follows the last name's.
  if (std::size(kSlots) != kCount || names != kCount + 1) {
    return false;
  }
  for (std::size_t i = 0; i < std::size(kSlots); ++i) {
    if (kSlots[i] % sizeof(void *) != 0 || kSlots[i] >= sizeof(Lib)) {
      return false;
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (kSlots[j] == kSlots[i]) {
        return false;
      }
    }
  }
  return true;
}
static_assert(sizeof(Lib) % sizeof(void *) == 0, "Lib holds only pointers");
static_assert(FillsEverySlotOnce(), "the list names every slot of Lib once");

} // namespace

const Lib *LoadLib() {
  static Lib lib;
  static int state = 0; // 0 not tried, 1 loaded, -1 unavailable
  if (state != 0) {
    return state > 0 ? &lib : nullptr;
  }
  state = -1;
  void *h = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    return nullptr;
  }
  Lib found{};
  const char *name = kNames;
  for (const std::uint16_t slot : kSlots) {
    void *address = dlsym(h, name);
    if (address == nullptr) {
      dlclose(h);
      return nullptr;
    }
    std::memcpy(reinterpret_cast<char *>(&found) + slot, &address,
                sizeof address);
    name += std::strlen(name) + 1;
  }
  lib = found;
  state = 1;
  return &lib;
}

} // namespace winsys::x11
