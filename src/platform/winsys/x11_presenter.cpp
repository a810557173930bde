// The window presenter: each running dialog and message box in a window of
// its own on the X display, drawn from the live tree, with the mouse and
// the keyboard turned into the input messages a Windows machine would
// queue. Message boxes are transient for the dialog that owns them; the
// window manager's close button is the system menu's Close.
#include "platform/winsys/x11_draw.h"
#include "platform/winsys/x11_lib.h"

#include "platform/common/codepages.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace winsys {

namespace {

using namespace x11;

constexpr int kFrame = 4;    // a modal frame, as the window system counts it
constexpr int kCaption = 18; // its caption bar
constexpr int kLongestWaitMs = 1000; // longest sleep on the connection

// Keysyms of the keys the dialog manager and the edit field know.
constexpr KeySym kXK_BackSpace = 0xff08;
constexpr KeySym kXK_Tab = 0xff09;
constexpr KeySym kXK_Return = 0xff0d;
constexpr KeySym kXK_Escape = 0xff1b;
constexpr KeySym kXK_Home = 0xff50;
constexpr KeySym kXK_Left = 0xff51;
constexpr KeySym kXK_Up = 0xff52;
constexpr KeySym kXK_Right = 0xff53;
constexpr KeySym kXK_Down = 0xff54;
constexpr KeySym kXK_End = 0xff57;
constexpr KeySym kXK_KP_Enter = 0xff8d;
constexpr KeySym kXK_Delete = 0xffff;
constexpr KeySym kXK_ISO_Left_Tab = 0xfe20;

// The keys the dialog manager and the edit field know, with their virtual
// keys and the characters they make.
struct NamedKey {
  KeySym sym;
  int vk;
  char ch;
};
constexpr NamedKey kNamedKeys[] = {
    {kXK_Tab, VK_TAB, '\t'},
    {kXK_Return, VK_RETURN, '\r'},
    {kXK_KP_Enter, VK_RETURN, '\r'},
    {kXK_Escape, VK_ESCAPE, 0x1B},
    {kXK_BackSpace, VK_BACK, '\b'},
    {kXK_Delete, VK_DELETE, 0},
    {kXK_Left, VK_LEFT, 0},
    {kXK_Right, VK_RIGHT, 0},
    {kXK_Up, VK_UP, 0},
    {kXK_Down, VK_DOWN, 0},
    {kXK_Home, VK_HOME, 0},
    {kXK_End, VK_END, 0},
};

int IgnoreErrors(Display *, XErrorEvent *) {
  return 0; // a window gone before the server heard of it: nothing to do
}

// Input as it arrives, handed over one item at a time (type-ahead lands
// where the focus is once the item before has been taken).
struct Input {
  enum Kind { Key, Press, Release, Motion, Close } kind = Key;
  Window *top = nullptr;
  int x = 0;
  int y = 0;
  KeySym sym = 0;
  char ch = 0;
  unsigned state = 0;
};

// Input waiting for delivery; when a burst fills it, more is lost, as
// with a full keyboard buffer.
class InputRing {
public:
  bool empty() const { return count_ == 0; }
  Input &back() { return items_[(first_ + count_ - 1) % kSize]; }
  void push_back(const Input &in) {
    if (count_ < kSize) {
      items_[(first_ + count_++) % kSize] = in;
    }
  }
  Input pop_front() {
    const Input in = items_[first_];
    first_ = (first_ + 1) % kSize;
    --count_;
    return in;
  }

private:
  static constexpr std::size_t kSize = 128;
  Input items_[kSize];
  std::size_t first_ = 0;
  std::size_t count_ = 0;
};

struct Shown {
  Window *top = nullptr;
  XWindow xw = 0;
  XImage *image = nullptr; // over sent, which it describes
  Canvas canvas;
  std::vector<std::uint32_t> sent; // what the window shows now
  int sentW = 0;
  int sentH = 0;
  bool fresh = true; // the window needs the whole picture again
  std::string title;
  bool mapped = false;
};

// The windows up, oldest first; a dialog and the boxes over it are few.
constexpr std::size_t kMaxShown = 8;
class ShownList {
public:
  std::unique_ptr<Shown> *begin() { return items_; }
  std::unique_ptr<Shown> *end() { return items_ + count_; }
  std::size_t Size() const { return count_; }
  bool Empty() const { return count_ == 0; }
  Shown *Back() { return items_[count_ - 1].get(); }
  std::unique_ptr<Shown> &operator[](std::size_t i) { return items_[i]; }
  void Add(std::unique_ptr<Shown> s) {
    if (count_ < kMaxShown) {
      items_[count_++] = std::move(s);
    }
  }
  void Erase(std::size_t i) {
    for (; i + 1 < count_; ++i) {
      items_[i] = std::move(items_[i + 1]);
    }
    items_[--count_].reset();
  }
  void Clear() {
    while (count_ > 0) {
      items_[--count_].reset();
    }
  }

private:
  std::unique_ptr<Shown> items_[kMaxShown];
  std::size_t count_ = 0;
};

class X11Presenter final : public Presenter {
public:
  X11Presenter(const Lib *lib, Display *d, const FontFace *face)
      : x_(lib), d_(d), face_(face) {
    screen_ = x_->XDefaultScreen(d_);
    root_ = x_->XRootWindow(d_, screen_);
    visual_ = x_->XDefaultVisual(d_, screen_);
    fd_ = x_->XConnectionNumber(d_);
    deleteAtom_ = x_->XInternAtom(d_, "WM_DELETE_WINDOW", 0);
    protocolsAtom_ = x_->XInternAtom(d_, "WM_PROTOCOLS", 0);
    arrow_ = x_->XCreateFontCursor(d_, kXC_left_ptr);
    watch_ = x_->XCreateFontCursor(d_, kXC_watch);
    gc_ = x_->XCreateGC(d_, root_, 0, nullptr);
    SetScreenSize(x_->XDisplayWidth(d_, screen_),
                  x_->XDisplayHeight(d_, screen_));
  }
  ~X11Presenter() override { Stop(); }

  void DialogIdle(Window *dialog) override {
    (void)dialog;
    Idle();
  }
  void BoxIdle(Window *box, const BoxInfo &info) override {
    (void)box;
    (void)info;
    Idle();
  }

  void PumpRound(unsigned n) override {
    (void)n;
    if (stopped_) {
      return;
    }
    // Never blocks: the extraction goes on at once.
    Read();
    DeliverOne();
    Flush(false);
  }

  void Changed(Window *w) override {
    (void)w;
    dirty_ = true;
  }

  void Stop() override {
    if (stopped_) {
      return;
    }
    stopped_ = true;
    for (auto &s : shown_) {
      Forget(*s);
    }
    shown_.Clear();
    x_->XFreeGC(d_, gc_);
    x_->XCloseDisplay(d_);
  }

private:
  void Idle() {
    if (stopped_) {
      return;
    }
    Flush(true);
    if (inputs_.empty()) {
      Wait(MsToNextTimer(kLongestWaitMs));
    }
    DeliverOne();
    Flush(true);
  }

  // Sleeps on the connection until an event comes or the timeout ends.
  void Wait(int timeoutMs) {
    x_->XFlush(d_);
    if (x_->XPending(d_) == 0) {
      pollfd p{fd_, POLLIN, 0};
      poll(&p, 1, timeoutMs);
    }
    Read();
  }

  Shown *Find(XWindow xw) {
    for (auto &s : shown_) {
      if (s->xw == xw) {
        return s.get();
      }
    }
    return nullptr;
  }

  // The newest window above a disabled one: the modal box that keeps it
  // from input; nullptr when the window is not disabled.
  Shown *ModalOver(const Shown *s) {
    if (s->top->enabled || shown_.Empty() || shown_.Back() == s ||
        !shown_.Back()->mapped) {
      return nullptr;
    }
    return shown_.Back();
  }

  void Read() {
    while (x_->XPending(d_) > 0) {
      XEvent e;
      std::memset(&e, 0, sizeof e);
      x_->XNextEvent(d_, &e);
      Shown *s = Find(e.any.window);
      if (s == nullptr) {
        continue;
      }
      switch (e.type) {
      case kExpose:
        s->fresh = true; // put the whole picture up again
        break;
      case kMapNotify:
        s->mapped = true;
        s->fresh = true;
        // Without a window manager nobody gives the new window the keys.
        x_->XSetInputFocus(d_, s->xw, kRevertToParent, 0);
        break;
      case kFocusIn:
        // A window a modal box has disabled passes the keys on to the box,
        // as Windows activates a box when its owner is clicked.
        if (Shown *m = ModalOver(s)) {
          x_->XSetInputFocus(d_, m->xw, kRevertToParent, 0);
        }
        break;
      case kKeyPress: {
        char buf[8] = {};
        KeySym sym = 0;
        const int n = x_->XLookupString(&e.key, buf, sizeof buf, &sym, nullptr);
        const Shown *m = ModalOver(s);
        Input in{Input::Key, m != nullptr ? m->top : s->top};
        in.sym = sym;
        in.ch = n == 1 ? buf[0] : 0;
        in.state = e.key.state;
        inputs_.push_back(in);
        break;
      }
      case kButtonPress:
      case kButtonRelease:
        if (e.key.keycode == 1) { // the left button
          Input in{e.type == kButtonPress ? Input::Press : Input::Release,
                   s->top};
          in.x = e.key.x;
          in.y = e.key.y;
          inputs_.push_back(in);
        }
        break;
      case kMotionNotify:
        // Only the latest position matters.
        if (inputs_.empty() || inputs_.back().kind != Input::Motion) {
          inputs_.push_back(Input{Input::Motion, s->top});
        }
        break;
      case kClientMessage:
        if (e.client.message_type == protocolsAtom_ &&
            static_cast<Atom>(e.client.l[0]) == deleteAtom_) {
          inputs_.push_back(Input{Input::Close, s->top});
        }
        break;
      default:
        break;
      }
    }
  }

  void DeliverOne() {
    while (!inputs_.empty()) {
      const Input in = inputs_.pop_front();
      if (FromHandle(in.top) == nullptr || in.top->destroyed) {
        continue; // its window is gone
      }
      Deliver(in);
      dirty_ = true;
      return;
    }
  }

  Window *KeyTarget(Window *top) {
    Window *focus = FocusWindow();
    if (focus != nullptr && FromHandle(focus) != nullptr &&
        TopLevelOf(focus) == top) {
      return focus;
    }
    return top;
  }

  void PostKey(Window *target, UINT message, int vk) {
    Post(MSG{
        target,
        message,
        static_cast<WPARAM>(vk),
        MAKELONG(1, 0) |
            ((message == WM_KEYUP || message == WM_SYSKEYUP) ? kKeyUpBits : 0),
        Now(),
        {0, 0}});
  }

  void Deliver(const Input &in) {
    switch (in.kind) {
    case Input::Key:
      DeliverKey(in);
      break;
    case Input::Press: {
      Window *t = HitTest(in.top, *face_, in.x, in.y);
      pressed_ = t;
      Post(MSG{t,
               WM_LBUTTONDOWN,
               1,
               MAKELONG(static_cast<WORD>(in.x), static_cast<WORD>(in.y)),
               Now(),
               {0, 0}});
      break;
    }
    case Input::Release:
      if (pressed_ != nullptr && FromHandle(pressed_) != nullptr) {
        // A press ended off its button clicks nothing.
        Window *t = HitTest(in.top, *face_, in.x, in.y);
        if (t != pressed_) {
          pressed_->pushed = false;
        }
        Post(MSG{pressed_,
                 WM_LBUTTONUP,
                 0,
                 MAKELONG(static_cast<WORD>(in.x), static_cast<WORD>(in.y)),
                 Now(),
                 {0, 0}});
      }
      pressed_ = nullptr;
      break;
    case Input::Motion:
      InjectMouseMove(in.top);
      break;
    case Input::Close:
      // The close box: a press on the system-menu box, which the window
      // (or, during a run, the busy pump) handles as Windows does.
      InjectSystemMenuClick(in.top);
      break;
    }
  }

  void DeliverKey(const Input &in) {
    Window *target = KeyTarget(in.top);
    const bool alt = (in.state & kMod1Mask) != 0;
    const bool back = in.sym == kXK_ISO_Left_Tab ||
                      (in.sym == kXK_Tab && (in.state & kShiftMask));
    if (back) {
      // Shift+Tab as Windows queues it: Shift down around the Tab.
      PostKey(target, WM_KEYDOWN, VK_SHIFT);
      InjectKey(target, VK_TAB, '\t', false);
      PostKey(target, WM_KEYUP, VK_SHIFT);
      return;
    }
    for (const NamedKey &k : kNamedKeys) {
      if (k.sym == in.sym) {
        InjectKey(target, k.vk, k.ch, alt && k.vk == VK_RETURN);
        return;
      }
    }
    // A character: Latin-1 from the keyboard is the ANSI page's too.
    const unsigned char ch = static_cast<unsigned char>(in.ch);
    if ((in.state & kControlMask) != 0 || ch < 32 || ch == 127) {
      return;
    }
    InjectKey(target, CharVk(in.ch), in.ch, alt);
  }

  // Whether a top-level window should be up: every running dialog and box.
  static bool Wanted(const Window *w) {
    return FromHandle(const_cast<Window *>(w)) != nullptr && w->isDialog &&
           w->visible && !w->ended && !w->destroyed;
  }

  void Forget(Shown &s) {
    if (s.image != nullptr) {
      x_->XFree(s.image); // the structure only; the pixels are ours
      s.image = nullptr;
    }
    x_->XDestroyWindow(d_, s.xw);
  }

  void Flush(bool now) {
    if (stopped_) {
      return;
    }
    const auto t = std::chrono::steady_clock::now();
    if (!now && t - lastFlush_ < std::chrono::milliseconds(40)) {
      return; // the busy pump runs often; the eye needs far fewer frames
    }
    lastFlush_ = t;
    // Windows whose dialog or box ended go.
    bool gone = false;
    for (std::size_t i = shown_.Size(); i-- > 0;) {
      if (!Wanted(shown_[i]->top)) {
        Forget(*shown_[i]);
        shown_.Erase(i);
        gone = true;
      }
    }
    if (gone && !shown_.Empty() && shown_.Back()->mapped) {
      // The keys go back to the window under the one that closed.
      x_->XSetInputFocus(d_, shown_.Back()->xw, kRevertToParent, 0);
    }
    for (Window *w : TopLevelWindows()) {
      if (Wanted(w) && Find(w) == nullptr) {
        Create(w);
      }
    }
    const bool busy = CurrentCursor() == StandardCursor(IDC_WAIT);
    for (auto &s : shown_) {
      if (busy != busyCursor_) {
        x_->XDefineCursor(d_, s->xw, busy ? watch_ : arrow_);
      }
      Draw(*s);
    }
    busyCursor_ = busy;
    dirty_ = false;
    x_->XFlush(d_);
  }

  Shown *Find(Window *top) {
    for (auto &s : shown_) {
      if (s->top == top) {
        return s.get();
      }
    }
    return nullptr;
  }

  // One property of 32-bit items (longs on the client side, as Xlib
  // wants them); the property's name is an atom's name or a predefined atom.
  void Prop(XWindow xw, const char *name, Atom predefined, Atom type,
            const long *items, int count) {
    x_->XChangeProperty(
        d_, xw, name != nullptr ? x_->XInternAtom(d_, name, 0) : predefined,
        type, 32, kPropModeReplace,
        reinterpret_cast<const unsigned char *>(items), count);
  }

  void Create(Window *top) {
    if (shown_.Size() == kMaxShown) {
      return; // no room: the window system never nests this deep
    }
    int cx = 0, cy = 0;
    ClientSizeOf(top, *face_, &cx, &cy);
    cx = std::max(cx, 1);
    cy = std::max(cy, 1);
    // The client area where Windows would put it: a dialog where it was
    // centred, a box centred on the screen.
    int x = top->rect.left + kFrame;
    int y = top->rect.top + kFrame + kCaption;
    if (top->isMessageBox) {
      x = (ScreenWidth() - cx) / 2;
      y = (ScreenHeight() - cy) / 2;
    }
    auto owned = std::make_unique<Shown>();
    Shown &s = *owned;
    s.top = top;
    s.xw = x_->XCreateSimpleWindow(d_, root_, x, y, static_cast<unsigned>(cx),
                                   static_cast<unsigned>(cy), 0, 0, 0xC0C0C0);
    x_->XSelectInput(d_, s.xw,
                     kKeyPressMask | kButtonPressMask | kButtonReleaseMask |
                         kPointerMotionMask | kExposureMask |
                         kStructureNotifyMask | kFocusChangeMask);
    SetTitle(s.xw, top->text);
    s.title = top->text;
    // A fixed size where the program placed it: USPosition, PPosition,
    // PMinSize, PMaxSize and PWinGravity, the client staying where asked
    // (StaticGravity).
    const long hints[18] = {(1L << 0) | (1L << 2) | (1L << 4) | (1L << 5) |
                                (1L << 9),
                            x,
                            y,
                            cx,
                            cy,
                            cx,
                            cy,
                            cx,
                            cy,
                            0,
                            0,
                            0,
                            0,
                            0,
                            0,
                            0,
                            0,
                            10};
    Prop(s.xw, nullptr, kXA_WM_NORMAL_HINTS, kXA_WM_SIZE_HINTS, hints, 18);
    static const char kClass[] = "tarvik-sfx\0Tarvik-sfx";
    x_->XChangeProperty(d_, s.xw, kXA_WM_CLASS, kXA_STRING, 8, kPropModeReplace,
                        reinterpret_cast<const unsigned char *>(kClass),
                        sizeof kClass);
    Atom protocols[1] = {deleteAtom_};
    x_->XSetWMProtocols(d_, s.xw, protocols, 1);
    const long dialogType =
        static_cast<long>(x_->XInternAtom(d_, "_NET_WM_WINDOW_TYPE_DIALOG", 0));
    Prop(s.xw, "_NET_WM_WINDOW_TYPE", 0, kXA_ATOM, &dialogType, 1);
    // A box belongs to the window of its owner, above it and modal.
    Window *owner = TopLevelOf(top->owner);
    if (Shown *o = owner != nullptr ? Find(owner) : nullptr) {
      const long ow = static_cast<long>(o->xw);
      Prop(s.xw, nullptr, kXA_WM_TRANSIENT_FOR, kXA_WINDOW, &ow, 1);
      const long modal =
          static_cast<long>(x_->XInternAtom(d_, "_NET_WM_STATE_MODAL", 0));
      Prop(s.xw, "_NET_WM_STATE", 0, kXA_ATOM, &modal, 1);
    }
    const long pid = static_cast<long>(getpid());
    Prop(s.xw, "_NET_WM_PID", 0, kXA_CARDINAL, &pid, 1);
    x_->XDefineCursor(d_, s.xw, busyCursor_ ? watch_ : arrow_);
    x_->XMapRaised(d_, s.xw);
    shown_.Add(std::move(owned));
  }

  void SetTitle(XWindow xw, const std::string &ansi) {
    // WM_NAME is Latin-1, whose letters the ANSI page's are.
    x_->XStoreName(d_, xw, ansi.c_str());
  }

  void Draw(Shown &s) {
    if (!s.mapped) {
      return;
    }
    if (s.top->text != s.title) {
      s.title = s.top->text;
      SetTitle(s.xw, s.title);
    }
    DrawWindow(s.canvas, s.top, *face_, memory_);
    if (!s.fresh && s.canvas.px == s.sent) {
      return; // nothing changed on screen
    }
    if (s.image == nullptr || s.sentW != s.canvas.width ||
        s.sentH != s.canvas.height) {
      if (s.image != nullptr) {
        x_->XFree(s.image);
      }
      s.sent = s.canvas.px;
      s.sentW = s.canvas.width;
      s.sentH = s.canvas.height;
      s.image = x_->XCreateImage(
          d_, visual_, 24, kZPixmap, 0, reinterpret_cast<char *>(s.sent.data()),
          static_cast<unsigned>(s.sentW), static_cast<unsigned>(s.sentH), 32,
          s.sentW * 4);
    } else {
      std::copy(s.canvas.px.begin(), s.canvas.px.end(), s.sent.begin());
    }
    if (s.image == nullptr) {
      return;
    }
    x_->XPutImage(d_, s.xw, gc_, s.image, 0, 0, 0, 0,
                  static_cast<unsigned>(s.sentW),
                  static_cast<unsigned>(s.sentH));
    s.fresh = false;
  }

  const Lib *x_;
  Display *d_;
  const FontFace *face_;
  int screen_ = 0;
  XWindow root_ = 0;
  Visual *visual_ = nullptr;
  int fd_ = -1;
  Atom deleteAtom_ = 0;
  Atom protocolsAtom_ = 0;
  Cursor arrow_ = 0;
  Cursor watch_ = 0;
  GC gc_ = nullptr;
  ShownList shown_;
  InputRing inputs_;
  DrawMemory memory_;
  Window *pressed_ = nullptr;
  std::chrono::steady_clock::time_point lastFlush_{};
  bool dirty_ = true;
  bool busyCursor_ = false;
  bool stopped_ = false;
};

} // namespace

std::unique_ptr<Presenter> MakeX11Presenter() {
  const char *display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    return nullptr;
  }
  const FontFace *face = RealFace(11);
  const Lib *lib = face != nullptr ? LoadLib() : nullptr;
  if (lib == nullptr) {
    return nullptr;
  }
  lib->XSetErrorHandler(IgnoreErrors);
  Display *d = lib->XOpenDisplay(nullptr);
  if (d == nullptr) {
    return nullptr;
  }
  // Pixels go up as 32-bit words of 8-bit red, green and blue.
  if (lib->XDefaultDepth(d, lib->XDefaultScreen(d)) != 24) {
    lib->XCloseDisplay(d);
    return nullptr;
  }
  UseRealFont(true);
  return std::make_unique<X11Presenter>(lib, d, face);
}

} // namespace winsys
