// Inside the in-process window system: windows as objects in memory, the
// task's message queue, timers on a clock, and the presenter seam through
// which a person (terminal) or a script (tests, runs without a terminal)
// sees the window tree and feeds input into it.
#pragma once

#include "platform/gdi.h"
#include "platform/kernel.h"
#include "platform/user.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace w16 {
struct HWND__ {}; // a window handle points at a winsys::Window
struct HDC__ {};
struct HGDIOBJ__ {};
struct HCURSOR__ {};
} // namespace w16

namespace winsys {

using namespace w16;

// A first-in first-out list over one vector: taken items are skipped, and
// the storage is reused once all are taken. Far smaller in the stub than a
// std::deque, and the queues it holds stay short.
template <class T> struct Fifo {
  std::vector<T> items;
  std::size_t head = 0;

  bool empty() const { return head == items.size(); }
  T &front() { return items[head]; }
  void push_back(const T &v) { items.push_back(v); }
  void push_front(const T &v) {
    if (head > 0) {
      items[--head] = v;
    } else {
      items.insert(items.begin(), v);
    }
  }
  void pop_front() {
    if (++head == items.size()) {
      clear();
    }
  }
  void clear() {
    items.clear();
    head = 0;
  }
  template <class Pred> void erase_if(Pred pred) {
    items.erase(
        std::remove_if(items.begin() + static_cast<std::ptrdiff_t>(head),
                       items.end(), pred),
        items.end());
    if (empty()) {
      clear();
    }
  }
};

struct WindowClass {
  std::string name; // as registered; looked up without regard to case
  UINT style = 0;
  WNDPROC proc = nullptr;
  int wndExtra = 0;
  HCURSOR cursor = nullptr;
};

struct BoxInfo;

// Set whenever a window may have become paintable (shown, or in need of
// paint): the queue looks for a window to paint only after that, so an
// empty queue costs the busy pump a few compares.
void NotePaintable();
class PaintFlag {
public:
  PaintFlag &operator=(bool on) {
    on_ = on;
    if (on) {
      NotePaintable();
    }
    return *this;
  }
  operator bool() const { return on_; }

private:
  bool on_ = false;
};

// An opaque, clipped text output whose result still stands in the pixels:
// the same output again would write the same pixels.
struct DrawnText {
  int left = 0; // the rectangle, within the buffer
  int top = 0;
  int right = 0;
  int bottom = 0;
  int x = 0;
  int y = 0;
  COLORREF bk = 0;
  COLORREF text = 0;
  UINT align = 0;
  int cellWidth = 0;
  int cellHeight = 0;
  std::string chars;
  bool operator==(const DrawnText &) const = default;
};

struct Window : HWND__ {
  const WindowClass *cls = nullptr;
  WNDPROC proc = nullptr;
  DLGPROC dlgProc = nullptr; // dialogs only
  Window *parent = nullptr;  // children
  Window *owner = nullptr;   // popups
  std::vector<Window *> children;
  int id = 0;
  std::string text; // ANSI
  DWORD style = 0;
  RECT rect{}; // children: in the parent's client area; popups: screen
  PaintFlag visible;
  bool enabled = true;
  std::vector<BYTE> extra;
  bool destroyed = false;

  // Painting: the update region is kept as one rectangle.
  PaintFlag needsPaint;
  RECT update{};
  bool erase = false;
  std::vector<COLORREF> pixels; // the client area, row by row
  std::string painted; // the last text drawn, for presenters that show text
  std::vector<DrawnText> drawn; // outputs still standing, none overlapping
  int pixelWidth = 0;
  int pixelHeight = 0;

  // Controls.
  int check = 0;
  int limit = 30000;
  bool pushed = false;
  std::size_t selStart = 0; // edit selection; the caret is at selEnd
  std::size_t selEnd = 0;

  // Dialogs and message boxes.
  bool isDialog = false;
  bool isMessageBox = false;
  bool ended = false;
  int result = 0;
  int defId = 0;
  Window *focus = nullptr;
  Window *lastActivePopup = nullptr;
  BoxInfo *box = nullptr; // message boxes
  bool commanded = false; // a command reached the dialog

  HWND handle() { return this; }
};

Window *FromHandle(HWND hwnd); // nullptr for a handle of no live window
inline HWND ToHandle(Window *w) {
  return w;
}

// ---- Window tree --------------------------------------------------------
void EnsureBuiltinClasses();
constexpr const char *kDialogClass = "#32770";
LRESULT DialogWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
bool IsButtonClass(Window *w);
bool IsEditClass(Window *w);
bool IsStaticClass(Window *w);
Window *TopLevelOf(Window *w);
ATOM AddClass(const WNDCLASS *wc);
void ResetWindows(); // destroys every window, empties queue and timers
void Invalidate(Window *w, const RECT *r, bool erase);
Window *FocusWindow();
void SetFocusWindow(Window *w);
// Who takes the focus from a dialog's control that is being disabled: the
// default button (Close during a run), else the next control that takes
// it; nullptr when there is none.
Window *FocusHeir(Window *control);
void NoteVisibility(Window *w); // a control was shown or hidden
// A control's window words changed (the meter keeps its total and position
// there): the transcript and the presenter hear of it.
void NoteWindowWords(Window *w);
// For a control of the meter class: the percentage it shows, from its
// total (first word) and position (second word).
bool MeterPercent(Window *w, int *percent);
const WindowClass *FindClass(const char *name);
Window *CreateWindowObject(const char *className, const char *text, DWORD style,
                           int x, int y, int cx, int cy, Window *parent,
                           Window *owner, int id);
void DestroyWindowObject(Window *w);
std::vector<Window *> TopLevelWindows();
bool IsShown(Window *w); // visible, and every parent too
Window *FindChild(Window *parent, int id);
LRESULT CallProc(Window *w, UINT message, WPARAM wParam, LPARAM lParam);
void ClientSize(Window *w, int *cx, int *cy);

// ---- Pointers in lParam ----------------------------------------------------
// Windows 3.x passes far pointers (32 bits) in lParam; ours are wider, so a
// message that carries one carries a token of a small table instead. Only
// sent (synchronous) messages carry pointers, so a ring of entries serves.
LPARAM PointerParam(const void *p);
void *ParamPointer(LPARAM lParam);

// ---- Queue, timers, clock ----------------------------------------------
void Post(const MSG &msg);
bool TakeMessage(MSG *msg, bool remove); // posted, then paint, then timers
// The parts of TakeMessage that the tree and the timers own.
bool TakePaintMessage(MSG *msg);
bool TakeDueTimer(MSG *msg, bool remove);
void ResetTimers();
void DropMessagesOf(Window *w); // a destroyed window's posted messages go
bool Idle();                    // true when no message waits
DWORD Now();
bool VirtualClock();
void AdvanceClockTo(DWORD ms);
bool NextTimerDue(DWORD *due);
int MsToNextTimer(int capMs); // how long a presenter may wait, at most capMs
void KillTimersOf(Window *w);
void ResetQueue();
void PostFront(const MSG &msg);
void NoteKey(const MSG &msg); // the key state follows taken key messages
// The program's own PeekMessage calls come from its busy pump, which runs
// after each output write and peeks until the queue is empty: a peek that
// follows an empty one (or a message box) starts the next round.
void NotePeek();
void EndPumpRound();
void NoteBoxShown();
void SetVirtualClock(bool on);
void StartVirtualClockAtZero();
void SetFailTimers(bool on);
bool TimersFail();
UINT AddTimer(Window *w, UINT id, UINT interval);
bool RemoveTimer(Window *w, UINT idOrToken);
std::size_t TimerCount();
void SetScreenSize(int cx, int cy);
int ScreenWidth();
int ScreenHeight();
HCURSOR StandardCursor(LPCSTR name);
HCURSOR SwapCursor(HCURSOR cursor);
HCURSOR CurrentCursor();
INT16 KeyState(int key);

// Runs a modal loop until the window is ended; the dialog manager handles
// keys for dialogs and boxes.
void RunModalLoop(Window *modal);
bool DialogKey(Window *dialog, const MSG &msg); // true when consumed
void PressButton(Window *button);               // a click's effect

// ---- Message boxes -----------------------------------------------------
struct BoxInfo {
  HWND owner = nullptr;
  std::string text;
  std::string caption;
  UINT type = 0;
  std::vector<int> buttons; // ids in order
  int defaultButton = 0;    // id
};
// The answer a box gets when nobody gives one: the choice that loses
// nothing.
int SafeAnswer(const BoxInfo &box);
const char *ButtonName(int id);

// ---- Transcript -------------------------------------------------------
void TranscriptLine(std::string_view line);      // one event line, ANSI
void TranscriptNumber(const char *head, long n); // head, then n in decimal
void TranscriptBox(const BoxInfo &box, int answer);
void TranscriptDialogState(Window *dialog);
void SetTranscriptFile(const std::string &path);
std::string &TranscriptText(); // what was kept since KeepTranscript(true)
// The transcript's texts as they were: every \xhh escape undone.
std::string UnescapeTranscript(const std::string &text);
void KeepTranscript(bool on);
void SetBoxesToStderr(bool on);
void ResetTranscript(); // forgets the file, the kept text and the stderr copy
// Status lines: the static 109 of a dialog, by convention of the program.
constexpr int kStatusLineId = 109;

// ---- Presenter seam -------------------------------------------------------
class Presenter {
public:
  virtual ~Presenter() = default;
  // A modal loop found nothing queued. The presenter lets input arrive,
  // lets time pass, or answers; it must make progress or end the loop.
  virtual void DialogIdle(Window *dialog) = 0;
  virtual void BoxIdle(Window *box, const BoxInfo &info) = 0;
  // Before every look at the queue: a presenter with a device of its own
  // (a terminal) turns what arrived there into input messages.
  virtual void Poll() {}
  // The busy pump started a round (one after each output write).
  virtual void PumpRound(unsigned n) { (void)n; }
  // A window's text, state or visibility changed: a drawing presenter
  // redraws from the live tree.
  virtual void Changed(Window *w) { (void)w; }
  // A program is about to be started: a presenter on a terminal gives it
  // back in its normal mode, and takes it again only when it must draw.
  virtual void HandOver() {}
  virtual void Stop() {}
};
Presenter *CurrentPresenter();
void SetPresenter(std::unique_ptr<Presenter> presenter);
// A test's look at a running dialog whenever its queue is empty: true
// when it acted (the loop goes on), false to leave the turn to the script.
std::function<bool(HWND)> &DialogIdleHook();
// The terminal presenter, when the build has one (a weak default gives
// nullptr). Asked for at start when standard input and output are a
// terminal and no answers file is named.
std::unique_ptr<Presenter> MakeTerminalPresenter();
std::unique_ptr<Presenter> MakeScriptedPresenter(const std::string &script,
                                                 bool haveScript);
// The text-mode presenter for a person at a terminal (standard input and
// output both terminals); nullptr when it cannot take the terminal.
std::unique_ptr<Presenter> MakeTerminalPresenter();

// The window presenter on the X display named by DISPLAY; nullptr when
// there is none, libX11 cannot be loaded, or the build has no dialog font.
std::unique_ptr<Presenter> MakeX11Presenter();

// Input as the hardware would bring it. A key-up message carries the
// previous-state and transition bits.
constexpr LPARAM kKeyUpBits = static_cast<LPARAM>(0xC0000000u);
void InjectClick(Window *w);
void InjectCaptionClick(Window *w);
void InjectMouseMove(Window *w);
void InjectKey(Window *target, int vk, char ch, bool alt);
// The virtual key of a typed character, as the presenters hand keys over:
// letters and digits are their upper case, a space is VK_SPACE, other
// characters share one code.
int CharVk(char c);
void InjectChar(Window *target, char ch, bool released);
void InjectSystemMenuClick(Window *w);
Window *ActiveDialog(); // the innermost running dialog (not a box)
void ResetScript();
void SetKeyDown(int vk, bool down);

// Escaped exceptions end the program here.
[[noreturn]] void EndProgramFromCallback(const char *what);

// ---- GDI -------------------------------------------------------------------
struct DeviceContext : HDC__ {
  Window *window = nullptr; // nullptr: an information context
  COLORREF bk = 0xFFFFFF;
  COLORREF text = 0;
  UINT align = 0;
  HGDIOBJ font = nullptr;
};
struct Font : HGDIOBJ__ {
  LOGFONT log{};
  int cellWidth = 0;
  int cellHeight = 0;
};
void ResetGdi();

} // namespace winsys
