// The few Xlib calls the window presenter makes, looked up at run time in
// libX11 (dlopen): the stub needs no X library to start, and runs without
// a window where none is installed. Types and constants are those of the
// X protocol and Xlib's documented interface, declared here as far as used.
#pragma once

#include <cstdint>

namespace winsys::x11 {

struct Display;
struct Visual;
struct GCRec;
using GC = GCRec *;
using XID = unsigned long;
using XWindow = XID;
using Atom = unsigned long;
using KeySym = XID;
using Cursor = XID;
using XTime = unsigned long;
using Bool = int;

struct XImage; // used through pointers only; freed with XFree

struct XKeyEvent {
  int type;
  unsigned long serial;
  Bool send_event;
  Display *display;
  XWindow window;
  XWindow root;
  XWindow subwindow;
  XTime time;
  int x, y;
  int x_root, y_root;
  unsigned int state;
  unsigned int keycode; // the button, in a button event
  Bool same_screen;
};

struct XExposeEvent {
  int type;
  unsigned long serial;
  Bool send_event;
  Display *display;
  XWindow window;
  int x, y;
  int width, height;
  int count;
};

struct XAnyEvent {
  int type;
  unsigned long serial;
  Bool send_event;
  Display *display;
  XWindow window;
};

struct XClientMessageEvent {
  int type;
  unsigned long serial;
  Bool send_event;
  Display *display;
  XWindow window;
  Atom message_type;
  int format;
  long l[5];
};

union XEvent {
  int type;
  XAnyEvent any;
  XKeyEvent key; // and button and motion events, which share its layout
  XExposeEvent expose;
  XClientMessageEvent client;
  long pad[24];
};

struct XErrorEvent;
using ErrorHandler = int (*)(Display *, XErrorEvent *);

// Event types and masks.
constexpr int kKeyPress = 2;
constexpr int kButtonPress = 4;
constexpr int kButtonRelease = 5;
constexpr int kMotionNotify = 6;
constexpr int kFocusIn = 9;
constexpr int kExpose = 12;
constexpr int kMapNotify = 19;
constexpr int kClientMessage = 33;
constexpr long kKeyPressMask = 1L << 0;
constexpr long kButtonPressMask = 1L << 2;
constexpr long kButtonReleaseMask = 1L << 3;
constexpr long kPointerMotionMask = 1L << 6;
constexpr long kExposureMask = 1L << 15;
constexpr long kStructureNotifyMask = 1L << 17;
constexpr long kFocusChangeMask = 1L << 21;
constexpr unsigned kShiftMask = 1;
constexpr unsigned kControlMask = 4;
constexpr unsigned kMod1Mask = 8;
constexpr int kZPixmap = 2;
constexpr int kPropModeReplace = 0;
constexpr int kRevertToParent = 2;
constexpr Atom kXA_ATOM = 4;
constexpr Atom kXA_CARDINAL = 6;
constexpr Atom kXA_STRING = 31;
constexpr Atom kXA_WM_NORMAL_HINTS = 40;
constexpr Atom kXA_WM_SIZE_HINTS = 41;
constexpr Atom kXA_WM_CLASS = 67;
constexpr Atom kXA_WM_TRANSIENT_FOR = 68;
constexpr Atom kXA_WINDOW = 33;
constexpr unsigned kXC_left_ptr = 68;
constexpr unsigned kXC_watch = 150;

struct Lib {
  Display *(*XOpenDisplay)(const char *);
  int (*XCloseDisplay)(Display *);
  int (*XConnectionNumber)(Display *);
  int (*XDefaultScreen)(Display *);
  XWindow (*XRootWindow)(Display *, int);
  int (*XDisplayWidth)(Display *, int);
  int (*XDisplayHeight)(Display *, int);
  int (*XDefaultDepth)(Display *, int);
  Visual *(*XDefaultVisual)(Display *, int);
  XWindow (*XCreateSimpleWindow)(Display *, XWindow, int, int, unsigned,
                                 unsigned, unsigned, unsigned long,
                                 unsigned long);
  int (*XDestroyWindow)(Display *, XWindow);
  int (*XSelectInput)(Display *, XWindow, long);
  int (*XMapRaised)(Display *, XWindow);
  int (*XStoreName)(Display *, XWindow, const char *);
  Atom (*XInternAtom)(Display *, const char *, Bool);
  int (*XSetWMProtocols)(Display *, XWindow, Atom *, int);
  int (*XChangeProperty)(Display *, XWindow, Atom, Atom, int, int,
                         const unsigned char *, int);
  int (*XSetInputFocus)(Display *, XWindow, int, XTime);
  int (*XPending)(Display *);
  int (*XNextEvent)(Display *, XEvent *);
  int (*XFlush)(Display *);
  GC (*XCreateGC)(Display *, XID, unsigned long, void *);
  int (*XFreeGC)(Display *, GC);
  XImage *(*XCreateImage)(Display *, Visual *, unsigned, int, int, char *,
                          unsigned, unsigned, int, int);
  int (*XPutImage)(Display *, XID, GC, XImage *, int, int, int, int, unsigned,
                   unsigned);
  int (*XFree)(void *);
  int (*XLookupString)(XKeyEvent *, char *, int, KeySym *, void *);
  ErrorHandler (*XSetErrorHandler)(ErrorHandler);
  Cursor (*XCreateFontCursor)(Display *, unsigned);
  int (*XDefineCursor)(Display *, XWindow, Cursor);
};

// The library's calls, or nullptr when libX11 cannot be loaded or lacks
// one of them. Loaded once.
const Lib *LoadLib();

} // namespace winsys::x11
