// The key decoder of the text-mode presenter: the bytes a VT100-style
// terminal sends for a key press, turned into keys.
#include "platform/common/codepages.h"
#include "platform/common/utf8.h"
#include "platform/winsys/terminal.h"

namespace winsys::term {

namespace {

constexpr char kEsc = 0x1B;

// Fills in every field of the key and hands n back, so a caller can report the key and its length
// in one return. alt is cleared here, which is why DecodeKey sets it only after the inner call has
// returned.
std::size_t Take(Key *key, KeyKind kind, std::size_t n, char ch = 0) {
  key->kind = kind;
  key->ch = ch;
  key->alt = false;
  return n;
}

// ESC [ params final: the final byte decides, with the first parameter for
// the "~" keys. Modifiers (";5" and the like) are ignored.
std::size_t Csi(std::string_view b, bool final, Key *key) {
  // Starts behind "ESC [", which DecodeKey has already matched.
  std::size_t i = 2;
  int first = 0;
  bool inFirst = true;
  while (i < b.size()) {
    const auto c = static_cast<unsigned char>(b[i]);
    if (c >= 0x40 && c <= 0x7E) {
      break;
    }
    // The offending byte is not counted in i, so the next call decodes it as the start of a key of
    // its own.
    if (c < 0x20 || c > 0x3F) {
      // Not part of a control sequence: give up on it here.
      return Take(key, KeyKind::Ignored, i);
    }
    // Digits after the first separator are skipped: "3;5~" leaves first at 3 and is still Delete.
    if (c >= '0' && c <= '9' && inFirst) {
      first = first * 10 + (c - '0');
      // The cap keeps a long run of digits from overflowing the int; 1000 matches no case below.
      if (first > 1000) {
        first = 1000;
      }
    } else {
      inFirst = false;
    }
    ++i;
  }
  // No final byte yet: 0 asks for more input. When no more will come, the whole fragment is
  // dropped, so its digits are not typed as text.
  if (i >= b.size()) {
    return final ? Take(key, KeyKind::Ignored, b.size()) : 0;
  }
  const std::size_t n = i + 1;
  switch (b[i]) {
  case 'A':
    return Take(key, KeyKind::Up, n);
  case 'B':
    return Take(key, KeyKind::Down, n);
  case 'C':
    return Take(key, KeyKind::Right, n);
  case 'D':
    return Take(key, KeyKind::Left, n);
  case 'H':
    return Take(key, KeyKind::Home, n);
  case 'F':
    return Take(key, KeyKind::End, n);
  case 'Z':
    return Take(key, KeyKind::BackTab, n);
  case '~':
    switch (first) {
    case 1:
    case 7:
      return Take(key, KeyKind::Home, n);
    case 4:
    case 8:
      return Take(key, KeyKind::End, n);
    case 3:
      return Take(key, KeyKind::Delete, n);
    default:
      return Take(key, KeyKind::Ignored, n);
    }
  default:
    return Take(key, KeyKind::Ignored, n);
  }
}

// ESC O and one letter, taken as exactly three bytes. With only two bytes there it waits, and
// settles on Alt+O once final is true.
std::size_t Ss3(std::string_view b, bool final, Key *key) {
  if (b.size() < 3) {
    if (!final) {
      return 0;
    }
    // Alt+O, as far as anyone can tell.
    key->kind = KeyKind::Char;
    key->ch = 'O';
    key->alt = true;
    return 2;
  }
  switch (b[2]) {
  case 'A':
    return Take(key, KeyKind::Up, 3);
  case 'B':
    return Take(key, KeyKind::Down, 3);
  case 'C':
    return Take(key, KeyKind::Right, 3);
  case 'D':
    return Take(key, KeyKind::Left, 3);
  case 'H':
    return Take(key, KeyKind::Home, 3);
  case 'F':
    return Take(key, KeyKind::End, 3);
  case 'M':
    return Take(key, KeyKind::Enter, 3); // keypad Enter
  default:
    return Take(key, KeyKind::Ignored, 3);
  }
}

std::size_t Utf8Char(std::string_view b, bool final, Key *key) {
  const std::size_t len =
      utf8::SequenceLength(static_cast<unsigned char>(b[0]));
  if (len < 2) {
    return Take(key, KeyKind::Ignored, 1);
  }
  for (std::size_t i = 1; i < len && i < b.size(); ++i) {
    if ((static_cast<unsigned char>(b[i]) & 0xC0) != 0x80) {
      return Take(key, KeyKind::Ignored, i);
    }
  }
  if (b.size() < len) {
    return final ? Take(key, KeyKind::Ignored, b.size()) : 0;
  }
  std::string ansi;
  if (cp::Utf8ToAnsi(b.substr(0, len), &ansi) && ansi.size() == 1) {
    return Take(key, KeyKind::Char, len, ansi[0]);
  }
  // A character the window system's code page lacks cannot be typed.
  return Take(key, KeyKind::Ignored, len);
}

} // namespace

std::size_t DecodeKey(std::string_view b, bool final, Key *key) {
  if (b.empty()) {
    return 0;
  }
  const auto c = static_cast<unsigned char>(b[0]);
  if (c == static_cast<unsigned char>(kEsc)) {
    if (b.size() == 1) {
      return final ? Take(key, KeyKind::Esc, 1) : 0;
    }
    if (b[1] == '[') {
      return Csi(b, final, key);
    }
    if (b[1] == 'O') {
      return Ss3(b, final, key);
    }
    // Only the first Esc is taken; the second may begin a sequence. This also keeps the recursion
    // below to a single level.
    if (b[1] == kEsc) {
      return Take(key, KeyKind::Esc, 1);
    }
    // Esc followed by a key: that key with Alt.
    const std::size_t n = DecodeKey(b.substr(1), final, key);
    if (n == 0) {
      return 0;
    }
    key->alt = true;
    return n + 1;
  }
  // These come before the Ctrl range because they lie inside it: Ctrl+H, Ctrl+I, Ctrl+J and Ctrl+M
  // send the same bytes as Backspace, Tab and Enter.
  switch (c) {
  case '\r':
  case '\n':
    return Take(key, KeyKind::Enter, 1);
  case '\t':
    return Take(key, KeyKind::Tab, 1);
  case 0x7F:
  case 0x08:
    return Take(key, KeyKind::Backspace, 1);
  default:
    break;
  }
  // 0x03 becomes 'A' + 3 - 1, which is 'C'.
  if (c >= 0x01 && c <= 0x1A) {
    return Take(key, KeyKind::Ctrl, 1, static_cast<char>('A' + c - 1));
  }
  // Left over here are 0 and 0x1C to 0x1F.
  if (c < 0x20) {
    return Take(key, KeyKind::Ignored, 1);
  }
  if (c < 0x80) {
    return Take(key, KeyKind::Char, 1, static_cast<char>(c));
  }
  return Utf8Char(b, final, key);
}

} // namespace winsys::term
