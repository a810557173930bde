// Loading libX11 at run time: every call the presenter makes is looked up
// by name, and a library that lacks one counts as none.
#include "platform/winsys/x11_lib.h"

#include <dlfcn.h>

#include <cstring>

namespace winsys::x11 {

namespace {

// The calls in the order of Lib's members, which are all pointers.
constexpr const char *kNames[] = {
    "XOpenDisplay",
    "XCloseDisplay",
    "XConnectionNumber",
    "XDefaultScreen",
    "XRootWindow",
    "XDisplayWidth",
    "XDisplayHeight",
    "XDefaultDepth",
    "XDefaultVisual",
    "XCreateSimpleWindow",
    "XDestroyWindow",
    "XSelectInput",
    "XMapRaised",
    "XStoreName",
    "XInternAtom",
    "XSetWMProtocols",
    "XChangeProperty",
    "XSetInputFocus",
    "XPending",
    "XNextEvent",
    "XFlush",
    "XCreateGC",
    "XFreeGC",
    "XCreateImage",
    "XPutImage",
    "XFree",
    "XLookupString",
    "XSetErrorHandler",
    "XCreateFontCursor",
    "XDefineCursor",
};
static_assert(sizeof(Lib) == sizeof kNames / sizeof kNames[0] * sizeof(void *));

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
  void *found[sizeof kNames / sizeof kNames[0]];
  for (std::size_t i = 0; i < sizeof kNames / sizeof kNames[0]; ++i) {
    found[i] = dlsym(h, kNames[i]);
    if (found[i] == nullptr) {
      dlclose(h);
      return nullptr;
    }
  }
  std::memcpy(&lib, found, sizeof lib);
  state = 1;
  return &lib;
}

} // namespace winsys::x11
