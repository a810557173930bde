// OEM <-> ANSI conversions of the platform, over the shared code page
// tables. Source and destination may be the same buffer: each byte is read
// before its place is written.
#include "platform/keyboard.h"
#include "platform/common/codepages.h"

namespace w16 {

namespace {

template <std::uint8_t (*Map)(std::uint8_t)>
void ConvertString(LPCSTR source, LPSTR destination) {
  for (;;) {
    const auto c = static_cast<std::uint8_t>(*source++);
    *destination++ = static_cast<char>(c == 0 ? 0 : Map(c));
    if (c == 0) {
      return;
    }
  }
}

template <std::uint8_t (*Map)(std::uint8_t)>
void ConvertBuffer(LPCSTR source, LPSTR destination, UINT length) {
  for (UINT i = 0; i < length; ++i) {
    destination[i] =
        static_cast<char>(Map(static_cast<std::uint8_t>(source[i])));
  }
}

} // namespace

void OemToAnsi(LPCSTR source, LPSTR destination) {
  ConvertString<cp::OemToAnsiChar>(source, destination);
}

void AnsiToOem(LPCSTR source, LPSTR destination) {
  ConvertString<cp::AnsiToOemChar>(source, destination);
}

void OemToAnsiBuff(LPCSTR source, LPSTR destination, UINT length) {
  ConvertBuffer<cp::OemToAnsiChar>(source, destination, length);
}

void AnsiToOemBuff(LPCSTR source, LPSTR destination, UINT length) {
  ConvertBuffer<cp::AnsiToOemChar>(source, destination, length);
}

} // namespace w16
