// DOS's rules for names. Pure functions of their arguments (and the OEM
// code page): nothing here looks at the file system.
#include "platform/posix/hostfs/names.h"

#include "platform/common/codepages.h"
#include "platform/common/namefold.h"
#include "platform/common/shortnames.h"
#include "platform/common/utf8.h"

#include <cstdint>
#include <cstring>

namespace posixhost {

namespace {

using shortname::Valid83Char;

// Characters no long name may hold (the separators among them).
bool ValidLongChar(unsigned char c) {
  switch (c) {
  case '"':
  case '*':
  case '/':
  case ':':
  case '<':
  case '>':
  case '?':
  case '\\':
  case '|':
    return false;
  default:
    return c >= 0x20;
  }
}

} // namespace

// Host names need not be UTF-8 (a name written by another program in
// Latin-1, say), so here a byte that starts no well-formed sequence stands
// for itself, offset past the last code point so that it never equals a
// real character: such a name still has a key of its own and an
// approximate OEM form, and never passes for a well-formed one.
std::u32string HostCodePoints(const std::string &s) {
  std::u32string out;
  std::size_t pos = 0;
  while (pos < s.size()) {
    char32_t c;
    if (!utf8::Decode(s, &pos, &c)) {
      c = static_cast<char32_t>(0x110000 + static_cast<unsigned char>(s[pos]));
      ++pos;
    }
    out.push_back(c);
  }
  return out;
}

std::u32string FoldUtf8(const std::string &s) {
  bool ascii = true;
  for (char c : s) {
    ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  }
  if (ascii) { // each byte its own code point: no decoding
    std::u32string u(s.size(), U'\0');
    for (std::size_t i = 0; i < s.size(); ++i) {
      u[i] = namefold::FoldChar(static_cast<unsigned char>(s[i]));
    }
    return u;
  }
  std::u32string u = HostCodePoints(s);
  for (auto &c : u) {
    c = namefold::FoldChar(c);
  }
  return u;
}

std::string OemUpper(std::string s) {
  return namefold::FoldOemName(std::move(s));
}

// A name that already is an 8.3 name (in any case).
bool IsValid83(const std::string &name) {
  const std::size_t dot = name.find('.');
  const std::string base = name.substr(0, dot);
  const std::string ext =
      dot == std::string::npos ? std::string() : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) {
    return false;
  }
  if (dot != std::string::npos && ext.empty()) {
    return false;
  }
  for (char c : base + ext) {
    if (!Valid83Char(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

bool IsValidLongName(const std::string &name) {
  if (name.empty() || name == "." || name == "..") {
    return false;
  }
  for (char c : name) {
    if (!ValidLongChar(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

namespace {

// Printable ASCII stands for itself in the OEM page and in UTF-8 (the
// tables are asked once), so a name made of it needs no conversion.
bool PlainAscii(const std::string &s) {
  static const bool same = [] {
    for (int c = 0x20; c < 0x7F; ++c) {
      const char ch = static_cast<char>(c);
      std::string oem;
      if (cp::kOemToUnicode[c] != c ||
          !cp::Utf8ToOem(std::string_view(&ch, 1), &oem) || oem.size() != 1 ||
          oem[0] != ch) {
        return false;
      }
    }
    return true;
  }();
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x20 ||
        static_cast<unsigned char>(c) >= 0x7F) {
      return false;
    }
  }
  return same;
}

} // namespace

std::string OemNameToHost(const std::string &oem) {
  return PlainAscii(oem) ? oem : cp::OemToUtf8(oem);
}

// The OEM form of a host name; false when a character has none or is one a
// DOS name cannot hold.
bool HostNameToOem(const std::string &utf8, std::string *oem) {
  if (PlainAscii(utf8)) {
    if (!IsValidLongName(utf8)) {
      return false;
    }
    *oem = utf8;
    return true;
  }
  std::string out;
  if (!cp::Utf8ToOem(utf8, &out) || !IsValidLongName(out)) {
    return false;
  }
  *oem = std::move(out);
  return true;
}

// Character by character, '_' for what has no OEM form.
std::string ApproximateOem(const std::string &utf8) {
  bool ascii = true;
  for (char c : utf8) {
    ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  }
  if (ascii) {
    return utf8; // ASCII is itself, byte for byte
  }
  std::string out;
  for (char32_t c : HostCodePoints(utf8)) {
    int found = -1;
    if (c < 0x80) {
      found = static_cast<int>(c);
    } else {
      for (int k = 0x80; k < 256; ++k) {
        if (cp::kOemToUnicode[k] == c) {
          found = k;
          break;
        }
      }
    }
    out += found < 0 ? '_' : static_cast<char>(found);
  }
  return out;
}

// Alias of a host name that is no 8.3 name: two characters of the name,
// four hex digits of a hash of the whole name, ~N, and the first three
// characters after the last dot. The hash keeps an alias the same while
// other entries come and go in the folder.
std::string AliasCandidate(const std::string &hostName, int n) {
  std::string up = OemUpper(ApproximateOem(hostName));
  std::size_t first = up.find_first_not_of('.');
  up = first == std::string::npos ? std::string() : up.substr(first);
  const std::size_t dot = up.rfind('.');
  auto clean = [](const std::string &s) {
    std::string out;
    for (char c : s) {
      if (c == ' ' || c == '.') {
        continue;
      }
      out += Valid83Char(static_cast<unsigned char>(c)) ? c : '_';
    }
    return out;
  };
  std::string base = clean(up.substr(0, dot));
  std::string ext =
      dot == std::string::npos ? std::string() : clean(up.substr(dot + 1));
  std::uint32_t hash = 2166136261u;
  for (char c : hostName) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  }
  static const char kHex[] = "0123456789ABCDEF";
  std::string stem = base.substr(0, 2);
  for (int shift = 12; shift >= 0; shift -= 4) {
    stem += kHex[(hash >> shift) & 0xF];
  }
  std::string suffix(1, '~');
  suffix += std::to_string(n);
  std::string alias = stem.substr(0, 8 - suffix.size()) + suffix;
  if (!ext.empty()) {
    alias += '.';
    alias.append(ext, 0, 3);
  }
  return alias;
}

std::string TruncateTo83(const std::string &oemName) {
  return shortname::CutTo83(OemUpper(oemName));
}
bool HasWildcards(const std::string &name) {
  return name.find_first_of("*?") != std::string::npos;
}

bool MatchOemPattern(const std::string &pattern, const std::string &name) {
  const std::string p = OemUpper(pattern);
  const std::string n = OemUpper(name);
  // "*.*" means every name, dotted or not, as in DOS.
  if (p == "*.*") {
    return true;
  }
  std::size_t pi = 0, ni = 0, star = std::string::npos, mark = 0;
  while (ni < n.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == n[ni])) {
      ++pi;
      ++ni;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ni;
    } else if (star != std::string::npos) {
      pi = star + 1;
      ni = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') {
    ++pi;
  }
  return pi == p.size();
}

} // namespace posixhost
