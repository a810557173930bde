// The program start-up: the command tail as a Windows 3.x program receives
// it (in the OEM code page, like the DOS command line it came from), then
// RunExtractor. Its result is the exit code.
#include "platform/win32/start.h"
#include "platform/win32/win32.h"

#include <string>

namespace {

// The command line without the program's name, as WinMain's tail is cut.
std::wstring CommandTail() {
  const wchar_t *p = ::GetCommandLineW();
  if (*p == L'"') {
    ++p;
    while (*p != L'\0' && *p != L'"') {
      ++p;
    }
    if (*p == L'"') {
      ++p;
    }
  } else {
    while (*p != L'\0' && *p != L' ' && *p != L'\t') {
      ++p;
    }
  }
  while (*p == L' ' || *p == L'\t') {
    ++p;
  }
  return p;
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
  std::string tail = w16bind::Narrow(CommandTail().c_str(), CP_OEMCP);
  tail.reserve(tail.size() + 1);
  try {
    return Win32Start(reinterpret_cast<w16::HINSTANCE>(instance), tail.data(),
                      show);
  } catch (...) {
    w16bind::FatalCallbackError("the program");
  }
}
