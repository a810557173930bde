// The test API of the in-process window system.
#include "platform/winsys/testing.h"

#include "platform/winsys/winsys.h"

namespace winsys {
// Lets tests drive and inspect the in-process window system. Most calls forward to a function of
// the same or a similar name in winsys; the input calls first turn a handle into a Window, and do
// nothing when there is none. Injected input is only queued, so a test runs DispatchAll or another
// message loop before it looks at the result.
void SetLogPixelsY(int dpi);
std::size_t LiveFonts();
std::size_t LiveDcs();
COLORREF PixelAt(Window *w, int x, int y);
unsigned PumpRounds();
} // namespace winsys

namespace winsys::testing {

void Reset() {
  ResetWindows();
  ResetScript();
  ResetGdi();
  StartVirtualClockAtZero();
  SetPresenter(MakeScriptedPresenter("", true));
  KeepTranscript(true);
}

// Replaces only the presenter: windows, timers, clock and the transcript so far stay as they are.
void SetScript(const std::string &lines) {
  SetPresenter(MakeScriptedPresenter(lines, true));
  KeepTranscript(true);
}

std::string Transcript() {
  return UnescapeTranscript(TranscriptText());
}
std::string RawTranscript() {
  return TranscriptText();
}
void ClearTranscript() {
  // TranscriptText returns a reference to the stored string, so this empties the store itself and
  // not a copy.
  TranscriptText().clear();
  KeepTranscript(true);
}

void UseVirtualClock(bool on) {
  SetVirtualClock(on);
}
void AdvanceClock(DWORD ms) {
  // With the virtual clock at 50, a step of 100 sets it to 150. On the real clock AdvanceClockTo
  // sleeps instead.
  AdvanceClockTo(winsys::Now() + ms);
}
DWORD Now() {
  return winsys::Now();
}
std::size_t TimerCount() {
  return winsys::TimerCount();
}
void FailTimers(bool on) {
  SetFailTimers(on);
}
void SetScreenSize(int cx, int cy) {
  winsys::SetScreenSize(cx, cy);
}
void SetLogPixelsY(int dpi) {
  // The qualifier is needed: unqualified, the name would find this very function and recurse
  // without end.
  winsys::SetLogPixelsY(dpi);
}
void SetKeyDown(int vk, bool down) {
  winsys::SetKeyDown(vk, down);
}

void Click(HWND control) {
  if (Window *w = FromHandle(control)) {
    InjectClick(w);
  }
}
void CaptionClick(HWND window) {
  if (Window *w = FromHandle(window)) {
    InjectCaptionClick(w);
  }
}
void MouseMove(HWND window) {
  if (Window *w = FromHandle(window)) {
    InjectMouseMove(w);
  }
}
void Key(HWND target, int vk, char ch, bool alt) {
  if (Window *w = FromHandle(target)) {
    InjectKey(w, vk, ch, alt);
  }
}
void Char(HWND target, char ch, bool released) {
  if (Window *w = FromHandle(target)) {
    InjectChar(w, ch, released);
  }
}

void OnDialogIdle(std::function<bool(HWND)> hook) {
  DialogIdleHook() = std::move(hook);
}

int DispatchAll() {
  int n = 0;
  MSG m;
  while (TakeMessage(&m, true)) {
    // Must precede the dispatch, as it makes the character message of a key.
    TranslateMessage(&m);
    DispatchMessage(&m);
    ++n;
  }
  return n;
}

bool QueueEmpty() {
  return winsys::Idle();
}

HWND ActiveDialog() {
  return winsys::ActiveDialog();
}

HWND TopWindow() {
  auto tops = TopLevelWindows();
  return tops.empty() ? nullptr : tops.back();
}

std::string Text(HWND window) {
  Window *w = FromHandle(window);
  return w != nullptr ? w->text : std::string();
}

bool Enabled(HWND window) {
  Window *w = FromHandle(window);
  return w != nullptr && w->enabled;
}

HCURSOR Cursor() {
  return CurrentCursor();
}
HCURSOR StandardCursor(LPCSTR name) {
  return winsys::StandardCursor(name);
}

HWND CreateControl(const char *className, int id, int cx, int cy) {
  // The extra 20 leaves a margin of 10 on each side: a 100 x 50 control sits at 10,10 in a 120 x
  // 70 parent.
  Window *parent =
      CreateWindowObject(kDialogClass, "", WS_POPUP | WS_VISIBLE, 0, 0, cx + 20,
                         cy + 20, nullptr, nullptr, 0);
  if (parent == nullptr) {
    return nullptr;
  }
  // ActiveDialog can now return this parent, and NoteVisibility records its children being shown
  // or hidden.
  parent->isDialog = true;
  return CreateWindowObject(className, "", WS_CHILD | WS_VISIBLE, 10, 10, cx,
                            cy, parent, nullptr, id);
}

COLORREF Pixel(HWND window, int x, int y) {
  Window *w = FromHandle(window);
  return w != nullptr ? PixelAt(w, x, y) : 0xFFFFFFFFu;
}

int PixelWidth(HWND window) {
  Window *w = FromHandle(window);
  return w != nullptr ? w->pixelWidth : 0;
}

std::size_t LiveFonts() {
  return winsys::LiveFonts();
}
std::size_t LiveDeviceContexts() {
  return winsys::LiveDcs();
}
unsigned PumpRounds() {
  return winsys::PumpRounds();
}

} // namespace winsys::testing
