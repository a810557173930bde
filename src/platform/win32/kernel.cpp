// KERNEL over Win32: memory, modules, the unwind, the version word, the
// environment, WIN.INI and program start. Texts cross the seam in the code
// page the 16-bit caller expects: the module path in OEM (it is read as a
// DOS path), the environment and the Windows directory in ANSI.
#include "platform/win32/resolver.h"
#include "platform/win32/win32.h"

#include "platform/common/strings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace w16bind {

namespace {

// The value of a numeric setting, or the fallback when it is absent or not
// a plain non-negative number.
unsigned long NumberSetting(const char *name, unsigned long fallback) {
  const char *text = std::getenv(name);
  if (text == nullptr || *text == '\0' || *text == '-') {
    return fallback;
  }
  char *end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 0);
  return *end == '\0' ? value : fallback;
}

// True when every character of the text has a byte in the code page.
bool NarrowsExactly(const wchar_t *text, UINT codePage) {
  BOOL lossy = FALSE;
  ::WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, text, -1, nullptr, 0,
                        nullptr, &lossy);
  return lossy == FALSE;
}

// Copies at most size - 1 bytes and a NUL; returns the bytes copied.

// A file where a member goes that another program holds is in use as a
// loaded module is: GetModuleHandle answers this stand-in for it, and
// GetModuleFileName the path it was asked about.
char g_heldPath[MAX_PATH + 1];
w16::HMODULE HeldModule() {
  return reinterpret_cast<w16::HMODULE>(g_heldPath);
}
} // namespace

bool LongNamesEnabled() {
  return NumberSetting("TARVIK_LFN", 1) != 0;
}

unsigned WriteDelayMs() {
  const unsigned long value = NumberSetting("TARVIK_WRITE_DELAY_MS", 0);
  return value > 60000 ? 60000u : static_cast<unsigned>(value);
}

void FatalCallbackError(const char *where) {
  char text[200];
  std::snprintf(text, sizeof text,
                "tarvik-sfx: unexpected failure in %s; the program ends\n",
                where);
  ::OutputDebugStringA(text);
  std::fputs(text, stderr);
  // Exit code 2, as after any failure that stops the run; open files are
  // closed by the system.
  ::ExitProcess(2);
}

namespace {

// Where the lines go: the standard output the program was given, or the
// console of the program that started it; else they are gathered.
::HANDLE g_output = nullptr;
bool g_outputChosen = false;
bool g_outputIsConsole = false;
std::string g_gathered;
unsigned g_gatheredLines = 0;
unsigned g_droppedLines = 0;
constexpr unsigned kGatheredLinesMax = 40; // what a box can show

bool Usable(::HANDLE h) {
  return h != nullptr && h != INVALID_HANDLE_VALUE;
}

void ChooseOutput() {
  g_outputChosen = true;
  g_output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (!Usable(g_output) && ::AttachConsole(ATTACH_PARENT_PROCESS)) {
    g_output = ::CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
  }
  ::DWORD mode = 0;
  g_outputIsConsole = Usable(g_output) && ::GetConsoleMode(g_output, &mode);
}

} // namespace

void PutOutputLine(const char *ansi) {
  if (!g_outputChosen) {
    ChooseOutput();
  }
  if (!Usable(g_output)) {
    if (g_gatheredLines < kGatheredLinesMax) {
      g_gathered += ansi;
      g_gathered += '\n';
      ++g_gatheredLines;
    } else {
      ++g_droppedLines;
    }
    return;
  }
  std::wstring wide = Widen(ansi, CP_ACP) + L"\r\n";
  ::DWORD done = 0;
  if (g_outputIsConsole) {
    ::WriteConsoleW(g_output, wide.data(), static_cast<::DWORD>(wide.size()),
                    &done, nullptr);
    return;
  }
  // A pipe or a file gets UTF-8, as the Linux program writes.
  const std::string utf8 = Narrow(wide.c_str(), CP_UTF8);
  ::WriteFile(g_output, utf8.data(), static_cast<::DWORD>(utf8.size()), &done,
              nullptr);
}

void ShowGatheredOutput() {
  if (g_gathered.empty()) {
    return;
  }
  if (g_droppedLines > 0) {
    char more[64];
    std::snprintf(more, sizeof more, "... and %u more lines", g_droppedLines);
    g_gathered += more;
  }
  ::MessageBoxW(nullptr, Widen(g_gathered.c_str(), CP_ACP).c_str(),
                L"Tarvik Self-Extractor", MB_OK);
  g_gathered.clear();
}

} // namespace w16bind

using namespace w16bind;

namespace w16 {

// ---- Memory ---------------------------------------------------------------
// The flag values of the 16-bit layer are those of Win32; local blocks are
// fixed, so a handle is the block's address.

HLOCAL LocalAlloc(UINT flags, UINT bytes) {
  return reinterpret_cast<HLOCAL>(
      ::LocalAlloc((flags & LMEM_ZEROINIT) | LMEM_FIXED, bytes));
}

HLOCAL LocalFree(HLOCAL block) {
  return reinterpret_cast<HLOCAL>(
      ::LocalFree(reinterpret_cast<::HLOCAL>(block)));
}

HGLOBAL GlobalAlloc(UINT flags, DWORD bytes) {
  return reinterpret_cast<HGLOBAL>(
      ::GlobalAlloc(flags & (GMEM_MOVEABLE | GMEM_ZEROINIT), bytes));
}

void *GlobalLock(HGLOBAL block) {
  return ::GlobalLock(reinterpret_cast<::HGLOBAL>(block));
}

BOOL GlobalUnlock(HGLOBAL block) {
  return ::GlobalUnlock(reinterpret_cast<::HGLOBAL>(block)) ? 1 : 0;
}

HGLOBAL GlobalHandle(const void *address) {
  return reinterpret_cast<HGLOBAL>(::GlobalHandle(address));
}

HGLOBAL GlobalFree(HGLOBAL block) {
  return reinterpret_cast<HGLOBAL>(
      ::GlobalFree(reinterpret_cast<::HGLOBAL>(block)));
}

// ---- Modules --------------------------------------------------------------

int GetModuleFileName(HINSTANCE module, LPSTR name, int size) {
  if (module == HeldModule()) {
    return CopyText(g_heldPath, name, size);
  }
  wchar_t wide[MAX_PATH + 1];
  const DWORD length = ::GetModuleFileNameW(reinterpret_cast<::HMODULE>(module),
                                            wide, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) {
    return CopyText(std::string(), name, size);
  }
  // The caller takes the path as an OEM DOS path; a name the OEM page
  // cannot spell is handed out in its short form, which it can.
  if (!NarrowsExactly(wide, CP_OEMCP)) {
    wchar_t shortForm[MAX_PATH + 1];
    const DWORD shortLength =
        ::GetShortPathNameW(wide, shortForm, MAX_PATH + 1);
    if (shortLength > 0 && shortLength <= MAX_PATH) {
      return CopyText(Narrow(shortForm, CP_OEMCP), name, size);
    }
  }
  return CopyText(Narrow(wide, CP_OEMCP), name, size);
}

HMODULE GetModuleHandle(LPCSTR name) {
  // The program asks with the OEM path its files are made under, the page
  // GetModuleFileName answers in.
  if (name == nullptr) {
    return reinterpret_cast<HMODULE>(::GetModuleHandleW(nullptr));
  }
  const std::wstring wide = Widen(name, CP_OEMCP);
  if (::HMODULE loaded = ::GetModuleHandleW(wide.c_str()); loaded != nullptr) {
    return reinterpret_cast<HMODULE>(loaded);
  }
  if (std::strlen(name) <= MAX_PATH && HeldElsewhere(wide)) {
    std::strcpy(g_heldPath, name);
    return HeldModule();
  }
  return nullptr;
}

HINSTANCE LoadLibrary(LPCSTR name) {
  ::HMODULE module = ::LoadLibraryA(name);
  if (module == nullptr) {
    // Windows 3.x reports a failure as an error number below 32.
    const DWORD error = ::GetLastError();
    const std::uintptr_t code =
        error == ERROR_FILE_NOT_FOUND || error == ERROR_MOD_NOT_FOUND ? 2 : 11;
    return reinterpret_cast<HINSTANCE>(code);
  }
  return reinterpret_cast<HINSTANCE>(module);
}

FARPROC GetProcAddress(HINSTANCE module, LPCSTR name) {
  if (HandleValue(module) < 32 || module == HeldModule()) {
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(reinterpret_cast<void *>(
      ::GetProcAddress(reinterpret_cast<::HMODULE>(module), name)));
}

// ---- The abort frame, error mode, version -----------------------------------

void Throw(const CATCHBUF *, int code) {
  throw AbortUnwind{code};
}

UINT SetErrorMode(UINT mode) {
  return static_cast<UINT>(::SetErrorMode(mode) & 0xFFFF);
}

DWORD GetVersion() {
  // What a Windows 3.x program is told on this system. The NT family says
  // 3.10 up to NT 4.0 and 3.95 from Windows 2000 on, with DOS 5.0 beneath;
  // Windows 95 and 98 say 3.95 over DOS 7.0 and 7.10, Windows ME over DOS
  // 8.0. TARVIK_VERSION overrides the low word (or the whole value).
  const unsigned long setting = NumberSetting("TARVIK_VERSION", 0);
  if (setting > 0xFFFF && setting <= 0xFFFFFFFFul) {
    return static_cast<DWORD>(setting);
  }
  if (setting != 0) {
    return 0x05000000u | static_cast<DWORD>(setting);
  }
  const ::DWORD real = ::GetVersion();
  const unsigned major = real & 0xFF;
  const unsigned minor = (real >> 8) & 0xFF;
  if ((real & 0x80000000u) == 0) {
    return major <= 4 ? 0x05000A03u : 0x05005F03u;
  }
  if (minor >= 90) {
    return 0x08005F03u;
  }
  return minor >= 10 ? 0x070A5F03u : 0x07005F03u;
}

// ---- Environment, Windows directory, WIN.INI, programs ----------------------

LPSTR GetDOSEnvironment() {
  static std::string block;
  block.clear();
  wchar_t *strings = ::GetEnvironmentStringsW();
  if (strings != nullptr) {
    for (const wchar_t *p = strings; *p != L'\0'; p += std::wcslen(p) + 1) {
      block += Narrow(p, CP_ACP);
      block += '\0';
    }
    ::FreeEnvironmentStringsW(strings);
  }
  block += '\0';
  return block.data();
}

UINT GetWindowsDirectory(LPSTR buffer, UINT size) {
  wchar_t wide[MAX_PATH + 1];
  const ::UINT length = ::GetWindowsDirectoryW(wide, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) {
    return static_cast<UINT>(CopyText(std::string(), buffer, size));
  }
  return static_cast<UINT>(CopyText(Narrow(wide, CP_ACP), buffer, size));
}

int GetProfileString(LPCSTR section, LPCSTR entry, LPCSTR defaultText,
                     LPSTR buffer, int size) {
  if (buffer == nullptr || size <= 0) {
    return 0;
  }
  return static_cast<int>(::GetProfileStringA(
      section, entry, defaultText, buffer, static_cast<::DWORD>(size)));
}

void WriteOutputLine(LPCSTR text) {
  w16bind::PutOutputLine(text != nullptr ? text : "");
}

// The program's name is the first word, or the text between the first pair
// of double quotes.
UINT WinExec(LPCSTR commandLine, UINT show) {
  std::string line = commandLine != nullptr ? commandLine : "";
  const std::size_t first = line.find_first_not_of(" \t");
  std::string program;
  std::string rest;
  if (first != std::string::npos && line[first] == '"') {
    const std::size_t close = line.find('"', first + 1);
    program =
        line.substr(first + 1, close == std::string::npos ? std::string::npos
                                                          : close - first - 1);
    rest = close == std::string::npos ? "" : line.substr(close + 1);
  } else if (first != std::string::npos) {
    const std::size_t end = line.find_first_of(" \t", first);
    program = line.substr(first, end == std::string::npos ? std::string::npos
                                                          : end - first);
    rest = end == std::string::npos ? "" : line.substr(end);
  }
  ::UINT result = 0;
  if (program.empty() ||
      !w16bind::ExecBelowFolder(Widen(program.c_str(), CP_ACP), rest, show,
                                &result)) {
    result = ::WinExec(commandLine, show);
  }
  return result > 0xFFFF ? static_cast<UINT>(0xFFFF)
                         : static_cast<UINT>(result);
}

} // namespace w16
