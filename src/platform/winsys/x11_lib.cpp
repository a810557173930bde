// Loading libX11 at run time: every call the presenter makes is looked up
// by name, and a library that lacks one counts as none.
#include "platform/winsys/x11_lib.h"

#include <dlfcn.h>

#include <cstring>

namespace winsys::x11 {

namespace {

// The calls in the order of Lib's members, which are all pointers: one
// string of names, each ended by a NUL.
constexpr char kNames[] =
    "XOpenDisplay\0XCloseDisplay\0XConnectionNumber\0XDefaultScreen\0"
    "XRootWindow\0XDisplayWidth\0XDisplayHeight\0XDefaultDepth\0"
    "XDefaultVisual\0XCreateSimpleWindow\0XDestroyWindow\0XSelectInput\0"
    "XMapRaised\0XStoreName\0XInternAtom\0XSetWMProtocols\0"
    "XChangeProperty\0XSetInputFocus\0XPending\0XNextEvent\0XFlush\0"
    "XCreateGC\0XFreeGC\0XCreateImage\0XPutImage\0XFree\0XLookupString\0"
    "XSetErrorHandler\0XCreateFontCursor\0XDefineCursor\0";
constexpr std::size_t kCalls = sizeof(Lib) / sizeof(void *);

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
  void *found[kCalls];
  const char *name = kNames;
  for (std::size_t i = 0; i < kCalls; ++i, name += std::strlen(name) + 1) {
    found[i] = *name != '\0' ? dlsym(h, name) : nullptr;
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
