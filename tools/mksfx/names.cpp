// Member names as the extractor will meet them: what no DOS or Windows name
// may hold, when two names are one file (case, and the short names of a
// system without long names), and the safe form of any text shown.
#include "mksfx.h"

#include "platform/common/codepages.h"
#include "platform/common/namefold.h"
#include "platform/common/safetext.h"
#include "platform/common/shortnames.h"
#include "platform/common/utf8.h"

#include <utf8proc.h>

#include <cstdlib>
#include <cstring>

namespace mksfx {
namespace {

// The short-name character test of the extractor (on ANSI characters):
// true for what it rewrites to '_' when long names are missing.
bool IsBadShortNameChar(unsigned char c) {
  if (c >= 0x80 || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
      (c >= '0' && c <= '9')) {
    return false;
  }
  return std::strchr("!#$%&'()-.:@\\^_{}~`", c) == nullptr || c == '\0';
}

// One component the way the extractor rewrites it without long names (each
// character through ANSI and back, the unsafe ones as '_'), then cut to 8.3
// as the file system does: upper case, the last dot starts the extension,
// other dots go, 8 and 3 characters kept. Empty when there is no 8.3 form.
std::string ShortComponent(const std::string &part) {
  std::string up;
  for (char ch : part) {
    auto a = cp::OemToAnsiChar(static_cast<std::uint8_t>(ch));
    if (IsBadShortNameChar(a)) {
      a = '_';
    }
    up += static_cast<char>(namefold::FoldOem(cp::AnsiToOemChar(a)));
  }
  return shortname::CutTo83(up);
}

} // namespace

std::string Shown(const std::string &utf8) {
  // Every byte may become a four-byte escape.
  std::vector<char> buf(utf8.size() * 4 + 1);
  std::size_t n =
      SafeTextEscape(utf8.data(), utf8.size(), buf.data(), buf.size());
  return std::string(buf.data(), n);
}

bool IsDeviceName(const std::string &component) {
  std::string base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ') {
    base.pop_back();
  }
  for (char &c : base) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  static const char *const kDevices[] = {"CON",    "PRN",    "AUX",    "NUL",
                                         "CLOCK$", "CONIN$", "CONOUT$"};
  for (const char *d : kDevices) {
    if (base == d) {
      return true;
    }
  }
  return base.size() == 4 &&
         (base.rfind("COM", 0) == 0 || base.rfind("LPT", 0) == 0) &&
         base[3] >= '1' && base[3] <= '9';
}

std::string ComponentFault(const std::string &part, bool utf8) {
  const std::string text = utf8 ? part : cp::OemToUtf8(part);
  for (char ch : part) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      return std::string("the control character ") + hex +
             ", which no DOS or Windows file name holds";
    }
    if (std::strchr("\\:*?\"<>|", c) != nullptr) {
      return std::string("the character \"") + ch +
             "\", which no DOS or Windows file name holds";
    }
  }
  if (!part.empty() && (part.back() == '.' || part.back() == ' ')) {
    return std::string("a part that ends in ") +
           (part.back() == '.' ? "a dot" : "a space") + " (" + Quote(text) +
           "), which Windows would drop from the name";
  }
  // Both programs' file systems hold 255 units per name; the Linux one
  // counts the bytes of its UTF-8 form.
  if (std::size_t bytes = text.size(); bytes > 255) {
    return "a part of " + std::to_string(bytes) +
           " bytes in UTF-8, more than the 255 a file name may have";
  }
  if (IsDeviceName(part)) {
    return Quote(text) +
           ", a DOS device name: the extractor would write to the device";
  }
  return std::string();
}

// Both programs look names up by the shared folding rule, so the builder
// finds twins by it too: what it refuses is what either would take for one
// file.
std::string FoldName(std::string oem) {
  if (!oem.empty() && oem.back() == '/') {
    oem.pop_back();
  }
  return namefold::FoldOemName(std::move(oem));
}

std::string TwinKey(const Member &m) {
  std::string name = m.utf8 ? m.name : cp::OemToUtf8(m.name);
  if (!name.empty() && name.back() == '/') {
    name.pop_back();
  }
  utf8proc_uint8_t *composed =
      utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t *>(name.c_str()));
  if (composed != nullptr) {
    name = reinterpret_cast<const char *>(composed);
    std::free(composed);
  }
  std::string key;
  std::size_t pos = 0;
  while (pos < name.size()) {
    char32_t ch = 0;
    if (!utf8::Decode(name, &pos, &ch)) {
      ch = static_cast<unsigned char>(
          name[pos++]); // never met: names are checked
    }
    utf8::Append(namefold::FoldChar(ch), &key);
  }
  return key;
}

std::string AsciiMarks(const std::string &utf8) {
  std::string out;
  for (const char c : utf8) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out += c;
    } else if (b >= 0xC0) {
      out += '_'; // the continuation bytes belong to it
    }
  }
  return out;
}

bool ShortName(const std::string &oem, std::string *out) {
  std::string result;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = oem.find('/', start);
    std::string part = oem.substr(start, slash - start);
    if (!part.empty()) {
      std::string s = ShortComponent(part);
      if (s.empty()) {
        return false;
      }
      if (!result.empty()) {
        result += '/';
      }
      result += s;
    }
    if (slash == std::string::npos) {
      break;
    }
    start = slash + 1;
  }
  *out = result;
  return true;
}

} // namespace mksfx
