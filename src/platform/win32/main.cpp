// The program start-up: the command tail as a Windows 3.x program receives
// it (in the OEM code page, like the DOS command line it came from), then
// RunExtractor. Its result is the exit code.
#include "platform/common/usage.h"
#include "platform/win32/start.h"
#include "platform/win32/win32.h"

#include <cstdio>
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

void ShowBox(const std::string &text) {
  ::MessageBoxW(nullptr, w16bind::Widen(text.c_str(), CP_ACP).c_str(),
                L"Tarvik Self-Extractor", MB_OK);
}


} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
  std::string tail = w16bind::Narrow(CommandTail().c_str(), CP_OEMCP);
  tail.reserve(tail.size() + 1);
  // The usage and the version are the start-up's own answers, in a box:
  // a Windows program has no standard output to rely on.
  if (const char *text = StartSwitchText(tail.c_str())) {
    ShowBox(text);
    return 0;
  }
  try {
    const int code = Win32Start(reinterpret_cast<w16::HINSTANCE>(instance),
                                tail.data(), show);
    w16bind::ShowGatheredOutput();
    return code;
  } catch (...) {
    w16bind::FatalCallbackError("the program");
  }
}
