// Loading libX11 at run time: every call the presenter makes is looked up
// by name, and a library that lacks one counts as none.
#include "platform/winsys/x11_lib.h"

#include <dlfcn.h>

#include <cstddef>
#include <cstring>
#include <iterator>

namespace winsys::x11 {

namespace {

// Each call by name and the slot of Lib it fills. The macro writes both
// from one word, so a name cannot stand beside another call's slot.
struct Entry {
  const char *name;
  std::size_t slot; // offset in Lib
};
#define TV_X11_CALL(call)                                                      \
  { #call, offsetof(Lib, call) }
constexpr Entry kCalls[] = {
    TV_X11_CALL(XOpenDisplay),
    TV_X11_CALL(XCloseDisplay),
    TV_X11_CALL(XConnectionNumber),
    TV_X11_CALL(XDefaultScreen),
    TV_X11_CALL(XRootWindow),
    TV_X11_CALL(XDisplayWidth),
    TV_X11_CALL(XDisplayHeight),
    TV_X11_CALL(XDefaultDepth),
    TV_X11_CALL(XDefaultVisual),
    TV_X11_CALL(XCreateSimpleWindow),
    TV_X11_CALL(XDestroyWindow),
    TV_X11_CALL(XSelectInput),
    TV_X11_CALL(XMapRaised),
    TV_X11_CALL(XStoreName),
    TV_X11_CALL(XInternAtom),
    TV_X11_CALL(XSetWMProtocols),
    TV_X11_CALL(XChangeProperty),
    TV_X11_CALL(XSetInputFocus),
    TV_X11_CALL(XPending),
    TV_X11_CALL(XNextEvent),
    TV_X11_CALL(XFlush),
    TV_X11_CALL(XCreateGC),
    TV_X11_CALL(XFreeGC),
    TV_X11_CALL(XCreateImage),
    TV_X11_CALL(XPutImage),
    TV_X11_CALL(XFree),
    TV_X11_CALL(XLookupString),
    TV_X11_CALL(XSetErrorHandler),
    TV_X11_CALL(XCreateFontCursor),
    TV_X11_CALL(XDefineCursor),
};
#undef TV_X11_CALL

// Every slot of Lib filled exactly once: as many entries as slots, each at
// a slot's place, no two at the same one.
constexpr bool FillsEverySlotOnce() {
  constexpr std::size_t kSlots = sizeof(Lib) / sizeof(void *);
  if (std::size(kCalls) != kSlots) {
    return false;
  }
  for (std::size_t i = 0; i < std::size(kCalls); ++i) {
    if (kCalls[i].slot % sizeof(void *) != 0 || kCalls[i].slot >= sizeof(Lib)) {
      return false;
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (kCalls[j].slot == kCalls[i].slot) {
        return false;
      }
    }
  }
  return true;
}
static_assert(sizeof(Lib) % sizeof(void *) == 0, "Lib holds only pointers");
static_assert(FillsEverySlotOnce(), "kCalls names every slot of Lib once");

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
  for (const Entry &call : kCalls) {
    void *address = dlsym(h, call.name);
    if (address == nullptr) {
      dlclose(h);
      return nullptr;
    }
    std::memcpy(reinterpret_cast<char *>(&found) + call.slot, &address,
                sizeof address);
  }
  lib = found;
  state = 1;
  return &lib;
}

} // namespace winsys::x11
