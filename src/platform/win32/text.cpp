// Text between the Windows code pages and UTF-16, for every file of the
// binding that hands a text to a wide Win32 call or takes one back.
#include "platform/win32/win32.h"

#include <string>

namespace w16bind {

std::wstring Widen(const char *text, UINT codePage) {
  const int length = ::MultiByteToWideChar(codePage, 0, text, -1, nullptr, 0);
  if (length <= 0) {
    return {};
  }
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(codePage, 0, text, -1, wide.data(), length);
  wide.resize(static_cast<std::size_t>(length - 1));
  return wide;
}

std::string Narrow(const wchar_t *text, UINT codePage) {
  const int length = ::WideCharToMultiByte(codePage, 0, text, -1, nullptr, 0,
                                           nullptr, nullptr);
  if (length <= 0) {
    return {};
  }
  std::string narrow(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(codePage, 0, text, -1, narrow.data(), length, nullptr,
                        nullptr);
  narrow.resize(static_cast<std::size_t>(length - 1));
  return narrow;
}

} // namespace w16bind
