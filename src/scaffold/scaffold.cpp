// Temporary weak definitions that let every subsystem link while the others
// are being written. Each real definition overrides its entry here; this
// file is removed once every subsystem exists.
#include "dosfile/dosfile.h"
#include "extract/crc32.h"
#include "extract/io.h"
#include "image/image.h"
#include "inflate/inflate.h"
#include "shell/shell.h"
#include "target/target.h"
#include "ui/ui.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Marks a definition as weak: when an object file in the link holds a strong one for the same
// symbol, the linker takes that and reports no duplicate. Matching is by symbol, and a C++
// function's symbol takes in its namespace and parameter types, so a real function with one
// differing parameter type replaces nothing and the stub stays in the program. A Unix linker also
// does not open a static library merely to replace a weak symbol that it already has.
#define WEAK __attribute__((weak))

namespace {
// The attribute is what lets the stubs below promise an int, a handle or a pointer and still hold
// no return statement: control cannot come back from here. Linking therefore succeeds with a stub
// in place, and the gap shows only when the stub is first called.
[[noreturn]] void Missing(const char* what) {
  std::fprintf(stderr, "not yet built: %s\n", what);
  // Ends the process at once by SIGABRT, without running destructors or exit handlers, so one run
  // names one stub at most. The text is out by then, since stderr is not buffered by default.
  std::abort();
}
} // namespace

// ---- platform: KERNEL, KEYBOARD, DOS --------------------------------------
namespace w16 {
// Parameters in these stubs are mostly left unnamed because nothing reads them; their types must
// still agree with the headers, or the line would declare another overload.
WEAK HLOCAL LocalAlloc(UINT, UINT) { Missing("LocalAlloc"); }
WEAK HLOCAL LocalFree(HLOCAL) { Missing("LocalFree"); }
WEAK HGLOBAL GlobalAlloc(UINT, DWORD) { Missing("GlobalAlloc"); }
WEAK void* GlobalLock(HGLOBAL) { Missing("GlobalLock"); }
WEAK BOOL GlobalUnlock(HGLOBAL) { Missing("GlobalUnlock"); }
WEAK HGLOBAL GlobalHandle(const void*) { Missing("GlobalHandle"); }
WEAK HGLOBAL GlobalFree(HGLOBAL) { Missing("GlobalFree"); }
WEAK int GetModuleFileName(HINSTANCE, LPSTR, int) { Missing("GetModuleFileName"); }
WEAK HMODULE GetModuleHandle(LPCSTR) { Missing("GetModuleHandle"); }
WEAK HINSTANCE LoadLibrary(LPCSTR) { Missing("LoadLibrary"); }
WEAK FARPROC GetProcAddress(HINSTANCE, LPCSTR) { Missing("GetProcAddress"); }
// This one works instead of aborting: it raises a C++ exception that carries the code, so locals
// are destroyed on the way up to a handler for AbortUnwind. The buffer is ignored, so the handler
// is found by the call stack and not by what was saved there. With no such handler the program
// ends in std::terminate.
WEAK void Throw(const CATCHBUF*, int code) { throw AbortUnwind{code}; }
WEAK UINT SetErrorMode(UINT) { Missing("SetErrorMode"); }
WEAK DWORD GetVersion() { Missing("GetVersion"); }
WEAK LPSTR GetDOSEnvironment() { Missing("GetDOSEnvironment"); }
WEAK UINT GetWindowsDirectory(LPSTR, UINT) { Missing("GetWindowsDirectory"); }
WEAK int GetProfileString(LPCSTR, LPCSTR, LPCSTR, LPSTR, int) { Missing("GetProfileString"); }
WEAK UINT WinExec(LPCSTR, UINT) { Missing("WinExec"); }
WEAK LPSTR lstrcpy(LPSTR, LPCSTR) { Missing("lstrcpy"); }
WEAK LPSTR lstrcat(LPSTR, LPCSTR) { Missing("lstrcat"); }
WEAK int lstrlen(LPCSTR) { Missing("lstrlen"); }
WEAK int lstrcmpi(LPCSTR, LPCSTR) { Missing("lstrcmpi"); }
// The variable arguments are never fetched, so no va_list is set up before the abort.
WEAK int wsprintf(LPSTR, LPCSTR, ...) { Missing("wsprintf"); }
WEAK int wnsprintf(LPSTR, int, LPCSTR, ...) { Missing("wnsprintf"); }
WEAK void OemToAnsi(LPCSTR, LPSTR) { Missing("OemToAnsi"); }
WEAK void AnsiToOem(LPCSTR, LPSTR) { Missing("AnsiToOem"); }
WEAK void OemToAnsiBuff(LPCSTR, LPSTR, UINT) { Missing("OemToAnsiBuff"); }
WEAK void AnsiToOemBuff(LPCSTR, LPSTR, UINT) { Missing("AnsiToOemBuff"); }
WEAK void DOS3Call(DOSREGS*) { Missing("DOS3Call"); }
WEAK void Int21h(DOSREGS*) { Missing("Int21h"); }

// ---- platform: USER, GDI ----------------------------------------------------
WEAK int MessageBox(HWND, LPCSTR, LPCSTR, UINT) { Missing("MessageBox"); }
WEAK ATOM RegisterClass(const WNDCLASS*) { Missing("RegisterClass"); }
WEAK int DialogBoxIndirect(HINSTANCE, HGLOBAL, HWND, DLGPROC) { Missing("DialogBoxIndirect"); }
WEAK BOOL EndDialog(HWND, int) { Missing("EndDialog"); }
WEAK HWND GetDlgItem(HWND, int) { Missing("GetDlgItem"); }
WEAK LRESULT SendMessage(HWND, UINT, WPARAM, LPARAM) { Missing("SendMessage"); }
WEAK LRESULT SendDlgItemMessage(HWND, int, UINT, WPARAM, LPARAM) { Missing("SendDlgItemMessage"); }
WEAK BOOL PostMessage(HWND, UINT, WPARAM, LPARAM) { Missing("PostMessage"); }
WEAK LRESULT DefWindowProc(HWND, UINT, WPARAM, LPARAM) { Missing("DefWindowProc"); }
WEAK BOOL PeekMessage(MSG*, HWND, UINT, UINT, UINT) { Missing("PeekMessage"); }
WEAK BOOL TranslateMessage(const MSG*) { Missing("TranslateMessage"); }
WEAK LRESULT DispatchMessage(const MSG*) { Missing("DispatchMessage"); }
WEAK void SetWindowText(HWND, LPCSTR) { Missing("SetWindowText"); }
WEAK int GetWindowText(HWND, LPSTR, int) { Missing("GetWindowText"); }
WEAK void SetDlgItemText(HWND, int, LPCSTR) { Missing("SetDlgItemText"); }
WEAK int GetDlgItemText(HWND, int, LPSTR, int) { Missing("GetDlgItemText"); }
WEAK BOOL ShowWindow(HWND, int) { Missing("ShowWindow"); }
WEAK BOOL EnableWindow(HWND, BOOL) { Missing("EnableWindow"); }
WEAK BOOL IsWindowVisible(HWND) { Missing("IsWindowVisible"); }
WEAK HWND GetParent(HWND) { Missing("GetParent"); }
WEAK HWND GetLastActivePopup(HWND) { Missing("GetLastActivePopup"); }
WEAK HWND SetFocus(HWND) { Missing("SetFocus"); }
WEAK HWND GetFocus() { Missing("GetFocus"); }
WEAK WORD GetWindowWord(HWND, int) { Missing("GetWindowWord"); }
WEAK WORD SetWindowWord(HWND, int, WORD) { Missing("SetWindowWord"); }
WEAK BOOL SetWindowPos(HWND, HWND, int, int, int, int, UINT) { Missing("SetWindowPos"); }
WEAK void GetWindowRect(HWND, RECT*) { Missing("GetWindowRect"); }
WEAK void GetClientRect(HWND, RECT*) { Missing("GetClientRect"); }
WEAK int GetSystemMetrics(int) { Missing("GetSystemMetrics"); }
WEAK void InvalidateRect(HWND, const RECT*, BOOL) { Missing("InvalidateRect"); }
WEAK void UpdateWindow(HWND) { Missing("UpdateWindow"); }
WEAK HDC BeginPaint(HWND, PAINTSTRUCT*) { Missing("BeginPaint"); }
WEAK void EndPaint(HWND, const PAINTSTRUCT*) { Missing("EndPaint"); }
WEAK COLORREF GetSysColor(int) { Missing("GetSysColor"); }
WEAK UINT SetTimer(HWND, UINT, UINT, TIMERPROC) { Missing("SetTimer"); }
WEAK BOOL KillTimer(HWND, UINT) { Missing("KillTimer"); }
WEAK HCURSOR LoadCursor(HINSTANCE, LPCSTR) { Missing("LoadCursor"); }
WEAK HCURSOR SetCursor(HCURSOR) { Missing("SetCursor"); }
WEAK INT16 GetKeyState(int) { Missing("GetKeyState"); }
WEAK HDC CreateDC(LPCSTR, LPCSTR, LPCSTR, const void*) { Missing("CreateDC"); }
WEAK BOOL DeleteDC(HDC) { Missing("DeleteDC"); }
WEAK int GetDeviceCaps(HDC, int) { Missing("GetDeviceCaps"); }
WEAK HFONT CreateFontIndirect(const LOGFONT*) { Missing("CreateFontIndirect"); }
WEAK HGDIOBJ SelectObject(HDC, HGDIOBJ) { Missing("SelectObject"); }
WEAK BOOL DeleteObject(HGDIOBJ) { Missing("DeleteObject"); }
WEAK COLORREF SetBkColor(HDC, COLORREF) { Missing("SetBkColor"); }
WEAK COLORREF SetTextColor(HDC, COLORREF) { Missing("SetTextColor"); }
WEAK UINT SetTextAlign(HDC, UINT) { Missing("SetTextAlign"); }
WEAK DWORD GetTextExtent(HDC, LPCSTR, int) { Missing("GetTextExtent"); }
WEAK BOOL ExtTextOut(HDC, int, int, UINT, const RECT*, LPCSTR, UINT, const int*) { Missing("ExtTextOut"); }
} // namespace w16

// ---- system code ------------------------------------------------------------
WEAK WORD lastDosError;
// Variables have no way to report that they are stubs. Having static storage and no initializer,
// they start as zero, and code using them runs on as if they were real.
WEAK WORD lastErrno;
WEAK LFNFINDDATA FindData;
WEAK HFILE DosOpen(LPCSTR, WORD, WORD) { Missing("DosOpen"); }
WEAK int DosRead(HFILE, void*, WORD) { Missing("DosRead"); }
WEAK int DosWrite(HFILE, const void*, WORD) { Missing("DosWrite"); }
WEAK LONG DosSeek(HFILE, LONG, WORD) { Missing("DosSeek"); }
WEAK int DosClose(HFILE) { Missing("DosClose"); }
WEAK void DosSetFileTime(HFILE, WORD, WORD) { Missing("DosSetFileTime"); }
WEAK int DosChangeDir(LPCSTR) { Missing("DosChangeDir"); }
WEAK int DosSelectDrive(LPCSTR) { Missing("DosSelectDrive"); }
WEAK int DosMakeDir(LPCSTR) { Missing("DosMakeDir"); }
WEAK int DosFindFile(LPCSTR, WORD, void*) { Missing("DosFindFile"); }
WEAK LPSTR DosLongPathName(LPSTR, LPCSTR, WORD) { Missing("DosLongPathName"); }
WEAK int DosPathCall(LPCSTR, WORD) { Missing("DosPathCall"); }
WEAK int MapDosError() { Missing("MapDosError"); }
// Memory is moved, not merely copied, so the two ranges may overlap in either direction. The
// result is the destination, and a count of 0 changes nothing.
WEAK void* CopyBytes(void* d, const void* s, DWORD n) { return std::memmove(d, s, n); }
// Only the low byte of v is stored: 0x141 fills the range with 0x41.
WEAK void* FillBytes(void* d, int v, DWORD n) { return std::memset(d, v, n); }
// Tells equal from different and nothing more: 0 when all n bytes match, otherwise 1. The order
// that memcmp gives is dropped, so "a" against "b" and "b" against "a" both yield 1. A count of 0
// compares as equal.
WEAK int CompareBytes(const void* a, const void* b, DWORD n) { return std::memcmp(a, b, n) != 0; }

WEAK DWORD g_crc;
// With 256 entries, any 8-bit index stays inside the table. Every entry is zero until something
// fills it.
WEAK DWORD g_crcTable[256];
WEAK void BuildCrcTable() { Missing("BuildCrcTable"); }
WEAK void Crc32Update(const void*, DWORD) { Missing("Crc32Update"); }

WEAK LocalHeader g_localHeader;
// An array's length is not part of its symbol, so the linker need not notice a real definition of
// another size; the shared constant keeps the two in step. Zero bytes make it read as an empty
// string at first.
WEAK char g_memberName[PATH_BUFFER_SIZE];
WEAK char g_displayName[PATH_BUFFER_SIZE];
WEAK BYTE g_busy;
WEAK HFILE g_outputFile;
WEAK DWORD g_bytesWritten;
WEAK DWORD g_progressMark;
WEAK WORD g_filesUnzipped;
WEAK WORD ExtractAll() { Missing("ExtractAll"); }
WEAK void ReportReadError() { Missing("ReportReadError"); }
WEAK HLOCAL g_inBuf;
WEAK HLOCAL g_outBuf;
// The pointer itself can be changed; only the bytes it points to are const. It starts null, with
// nothing to read behind it.
WEAK const BYTE* g_inPtr;
WEAK WORD g_inCount;
WEAK BYTE* g_outPtr;
WEAK WORD g_outCount;
WEAK WORD g_memoryMode;
WEAK BYTE* g_outLimit;
WEAK WORD FillInput() { Missing("FillInput"); }
WEAK int FlushWindow(WORD) { Missing("FlushWindow"); }
WEAK void FlushOutput() { Missing("FlushOutput"); }
WEAK void CheckOutputWrite(int) { Missing("CheckOutputWrite"); }

WEAK DWORD g_bitBuf;
WEAK WORD g_bitCount;
WEAK WORD g_windowPos;
WEAK WORD g_inByte;
WEAK HLOCAL g_window;
WEAK int Inflate() { Missing("Inflate"); }

WEAK BYTE g_overwriteSilently;
WEAK WORD HasLongNameSupport() { Missing("HasLongNameSupport"); }
// The two overloads differ only in const and are separate symbols, so each needs its own real
// definition. A writable string picks this one, a literal the next. Both abort with the same name,
// so the message does not tell which was called.
WEAK LPSTR FileNamePart(LPSTR) { Missing("FileNamePart"); }
WEAK LPCSTR FileNamePart(LPCSTR) { Missing("FileNamePart"); }
WEAK WORD CheckFileInUse(LPCSTR) { Missing("CheckFileInUse"); }
WEAK WORD ConfirmOverwrite() { Missing("ConfirmOverwrite"); }

WEAK HFILE g_archiveFile;
WEAK void FatalMessage(LPCSTR) { Missing("FatalMessage"); }
WEAK void ReportHeaderCorrupt() { Missing("ReportHeaderCorrupt"); }
WEAK HLOCAL g_messages;
WEAK LPSTR GetMessageText(int) { Missing("GetMessageText"); }
// Room for 261 characters and the closing NUL.
WEAK char g_unzipFolder[262];
WEAK char g_runCommand[RUN_COMMAND_SIZE];
WEAK HLOCAL g_startupMessage;

WEAK CATCHBUF g_abortFrame;
WEAK LPSTR g_msgBuf;
WEAK char g_ownPath[262];
WEAK WORD g_isWin31;
WEAK WORD g_isWin95;
WEAK WORD RunExtractor(HINSTANCE, HINSTANCE, LPSTR, int) { Missing("RunExtractor"); }

WEAK HWND g_hDlg;
WEAK WORD g_meterShown;
WEAK WORD g_timerId;
WEAK BYTE g_autoMode;
WEAK BOOL MainDlgProc(HWND, UINT, WPARAM, LPARAM) { Missing("MainDlgProc"); }
WEAK void SetStatusUnzipping() { Missing("SetStatusUnzipping"); }
WEAK void FormatUnzippingText(LPSTR) { Missing("FormatUnzippingText"); }
WEAK ATOM RegisterMeterClass(HINSTANCE) { Missing("RegisterMeterClass"); }
WEAK WORD PumpBusyMessages() { Missing("PumpBusyMessages"); }
WEAK void SetStandardCursor(LPCSTR) { Missing("SetStandardCursor"); }
WEAK void ParseCommandLine(LPSTR) { Missing("ParseCommandLine"); }
WEAK WORD RunCommand(LPCSTR) { Missing("RunCommand"); }
WEAK WORD LaunchArchiveUtility() { Missing("LaunchArchiveUtility"); }
#include "platform/posix/posix.h"
#include "shell/shell.h"
// Returns 0 whatever the string holds, so a program that calls it gets past this point instead of
// aborting.
__attribute__((weak)) int PosixStart(const std::string&) { return 0; }
#include "platform/posix/drives.h"
#include "platform/winsys/presenter.h"
// Does nothing, and so does its counterpart below, so the pair can be called in any order and any
// number of times.
__attribute__((weak)) void WinsysStartPresenter() {}
__attribute__((weak)) void WinsysStopPresenter() {}
// Aborts before it could return false or touch the output string, so a caller's failure path is
// not exercised by this stub.
__attribute__((weak)) bool PosixDosToHost(const char*, std::string*) { Missing("PosixDosToHost"); }
__attribute__((weak)) bool PosixHostToDos(const std::string&, char*, std::size_t) { Missing("PosixHostToDos"); }
__attribute__((weak)) bool PosixCurrentHostFolder(std::string*) { Missing("PosixCurrentHostFolder"); }
#include "platform/winsys/winsys.h"
// The qualified name defines a member of winsys from outside that namespace, which compiles only
// because a header has already declared it there. The empty pointer means no presenter, the same
// answer MakeX11Presenter gives when DISPLAY is unset.
__attribute__((weak)) std::unique_ptr<winsys::Presenter> winsys::MakeTerminalPresenter() { return nullptr; }
