// The abort frame's unwind, the error mode and the version word.
#include "platform/kernel.h"

#include <cstdlib>

namespace w16 {

void Throw(const CATCHBUF *, int code) {
  throw AbortUnwind{code};
}

UINT SetErrorMode(UINT mode) {
  static UINT current = 0;
  const UINT previous = current;
  current = mode;
  return previous;
}

DWORD GetVersion() {
  // The low word is the Windows version (major in the low byte); the high
  // word is the DOS version beneath it, 7.0 as in the systems we stand in
  // for. TARVIK_VERSION gives the low word, or the whole value when it
  // has more than 16 bits.
  constexpr DWORD kDefault = 0x07005F03;
  const char *text = std::getenv("TARVIK_VERSION");
  if (text == nullptr || *text == '\0') {
    return kDefault;
  }
  char *end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 0);
  if (*end != '\0' || value > 0xFFFFFFFFul || text[0] == '-') {
    return kDefault;
  }
  if (value > 0xFFFF) {
    return static_cast<DWORD>(value);
  }
  return 0x07000000u | static_cast<DWORD>(value);
}

} // namespace w16
