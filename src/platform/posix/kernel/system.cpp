// The abort frame's unwind, the error mode, the version word and the
// lines written for the caller.
#include "platform/common/codepages.h"
#include "platform/common/safetext.h"
#include "platform/kernel.h"

#include <cstdio>
#include <cstdlib>
#include <string>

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

void WriteOutputLine(LPCSTR text) {
  // Names in the list come from the archive: shown safely, in UTF-8.
  const std::string utf8 = cp::AnsiToUtf8(text != nullptr ? text : "");
  std::string line(utf8.size() * 4 + 2, '\0');
  line.resize(
      SafeTextEscape(utf8.data(), utf8.size(), line.data(), line.size()));
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stdout);
}

} // namespace w16
