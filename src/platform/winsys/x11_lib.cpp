// Loading libX11 at run time: every call the presenter makes is looked up
// by name, and a library that lacks one counts as none.
#include "platform/winsys/x11_lib.h"

#include <dlfcn.h>

namespace winsys::x11 {

namespace {

template <typename F> bool Find(void *lib, const char *name, F *out) {
  void *p = dlsym(lib, name);
  *out = reinterpret_cast<F>(p);
  return p != nullptr;
}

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
#define TV_X11_FIND(name) ok = Find(h, #name, &lib.name) && ok
  bool ok = true;
  TV_X11_FIND(XOpenDisplay);
  TV_X11_FIND(XCloseDisplay);
  TV_X11_FIND(XConnectionNumber);
  TV_X11_FIND(XDefaultScreen);
  TV_X11_FIND(XRootWindow);
  TV_X11_FIND(XDisplayWidth);
  TV_X11_FIND(XDisplayHeight);
  TV_X11_FIND(XDefaultDepth);
  TV_X11_FIND(XDefaultVisual);
  TV_X11_FIND(XCreateSimpleWindow);
  TV_X11_FIND(XDestroyWindow);
  TV_X11_FIND(XSelectInput);
  TV_X11_FIND(XMapRaised);
  TV_X11_FIND(XStoreName);
  TV_X11_FIND(XInternAtom);
  TV_X11_FIND(XSetWMProtocols);
  TV_X11_FIND(XChangeProperty);
  TV_X11_FIND(XSetInputFocus);
  TV_X11_FIND(XPending);
  TV_X11_FIND(XNextEvent);
  TV_X11_FIND(XFlush);
  TV_X11_FIND(XCreateGC);
  TV_X11_FIND(XFreeGC);
  TV_X11_FIND(XCreateImage);
  TV_X11_FIND(XPutImage);
  TV_X11_FIND(XFree);
  TV_X11_FIND(XLookupString);
  TV_X11_FIND(XSetErrorHandler);
  TV_X11_FIND(XCreateFontCursor);
  TV_X11_FIND(XDefineCursor);
#undef TV_X11_FIND
  if (!ok) {
    dlclose(h);
    return nullptr;
  }
  state = 1;
  return &lib;
}

} // namespace winsys::x11
