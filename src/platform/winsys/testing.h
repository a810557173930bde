// Test API of the in-process window system: scripts and answers, the
// transcript, the clock, injected input, and a look at windows and pixels.
// In-process tests use this; whole runs use the answers file (TARVIK_ANSWERS)
// and the transcript file (TARVIK_TRANSCRIPT), whose lines are the same.
#pragma once

#include "platform/gdi.h"
#include "platform/user.h"

#include <cstddef>
#include <functional>
#include <string>

namespace winsys::testing {

// Destroys every window and timer, empties the queue and the transcript,
// forgets the script, and starts a virtual clock at 0 on a 640 x 480 screen.
void Reset();

// Lines of an answers file: answers for message boxes in order ("Yes",
// "No after 700", ...), dialog actions ("click 1", "type 106 C:\OUT",
// "caption-click after-write 3", ...), "clock step 100".
void SetScript(const std::string &lines);
// The transcript so far, UTF-8, with its escapes undone: a box's text is
// on as many lines as it has. A whole run only appends it to the file; it
// is kept in memory once a test has called Reset, SetScript or
// ClearTranscript.
std::string Transcript();
// The same exactly as it is appended to the file: one line per field, every
// control character of a text written as \xhh.
std::string RawTranscript();
void ClearTranscript();

// The clock: virtual (tests) or real. Advancing lets timers come due; they
// are delivered by the next message loop or peek.
void UseVirtualClock(bool on);
void AdvanceClock(w16::DWORD ms);
w16::DWORD Now();
std::size_t TimerCount();
// Makes every SetTimer fail (as when no timer is left).
void FailTimers(bool on);

void SetScreenSize(int cx, int cy);
void SetLogPixelsY(int dpi);
void SetKeyDown(int vk, bool down);

// Input as the hardware would bring it: queued, to be taken by the next
// loop or peek.
void Click(w16::HWND control);
void CaptionClick(w16::HWND window);
void MouseMove(w16::HWND window);
// Key down, up; TranslateMessage makes the character of ch.
void Key(w16::HWND target, int vk, char ch = 0, bool alt = false);
// A bare WM_CHAR; released sets bit 31 of lParam.
void Char(w16::HWND target, char ch, bool released);

// Called whenever a running dialog has nothing queued, before the script
// takes its turn: return true after acting (the loop goes on), false to
// let the script act (which closes the dialog once it has nothing left).
void OnDialogIdle(std::function<bool(w16::HWND)> hook);

// Runs the queue as a message loop would until it is empty; returns the
// number of messages dispatched.
int DispatchAll();
bool QueueEmpty();

// Windows.
w16::HWND ActiveDialog();
// The top-level windows, the last one first (nullptr when none).
w16::HWND TopWindow();
std::string Text(w16::HWND window);
bool Enabled(w16::HWND window);
w16::HCURSOR Cursor();
w16::HCURSOR StandardCursor(w16::LPCSTR name);
// Creates a child window of a registered class with the given client size
// under a plain popup parent, for tests of one control.
w16::HWND CreateControl(const char *className, int id, int cx, int cy);

// Pixels of a window's client area as last painted; 0xFFFFFFFF outside.
w16::COLORREF Pixel(w16::HWND window, int x, int y);
int PixelWidth(w16::HWND window);
std::size_t LiveFonts();
std::size_t LiveDeviceContexts();

// Busy pump rounds seen so far (one after each output write).
unsigned PumpRounds();

} // namespace winsys::testing
