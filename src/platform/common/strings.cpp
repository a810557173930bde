// String routines of the platform: lstrcpy, lstrcat, lstrlen, lstrcmpi,
// wsprintf and wnsprintf, with the meanings of Windows 3.x.
#include "platform/common/strings.h"
#include "platform/kernel.h"

#include <cstdint>
#include <cstring>

namespace {

// Output that never runs past its end and always leaves room for the NUL.
struct Sink {
  char *buffer;
  std::size_t size;
  // Characters stored so far. It stays below size whenever size is not 0, which is what lets
  // Finish write the NUL at buffer[count].
  std::size_t count = 0;

  void Put(char c) {
    // Written as count + 1 < size so that a size of 0 stores nothing; size - 1 would wrap around.
    // Characters past the end are dropped silently and not counted.
    if (count + 1 < size) {
      buffer[count++] = c;
    }
  }
  void Repeat(char c, int times) {
    for (int i = 0; i < times; ++i) {
      Put(c);
    }
  }
  void Finish() {
    if (size > 0) {
      buffer[count] = '\0';
    }
  }
};

struct Spec {
  bool left = false; // '-'
  bool zero = false; // '0'
  bool alt = false;  // '#': 0x before hexadecimal
  int width = 0;
  // -1 means no precision was given, which differs from an explicit 0: see PutNumber for the value
  // 0 and PutField for zero padding.
  int precision = -1;
};

// Emits a field: prefix (sign or 0x), then digits padded to the width and
// flags of the format.
void PutField(Sink *out, const Spec &spec, const char *prefix,
              const char *digits, int length) {
  int prefixLength = 0;
  while (prefix[prefixLength] != '\0') {
    ++prefixLength;
  }
  // Precision sets a minimum of digits, width a minimum for the whole field. "%5.3d" of 7 has 2
  // zeros and a body of 3, so 2 spaces go in front: "  007".
  const int zeros = spec.precision > length ? spec.precision - length : 0;
  const int body = prefixLength + zeros + length;
  const int pad = spec.width > body ? spec.width - body : 0;
  // Spaces go before the prefix but padding zeros after it, so "%#06x" of 255 gives "0x00ff". An
  // explicit precision turns the '0' flag off, and '-' overrides it.
  if (!spec.left && !(spec.zero && spec.precision < 0)) {
    out->Repeat(' ', pad);
  }
  for (int i = 0; i < prefixLength; ++i) {
    out->Put(prefix[i]);
  }
  if (!spec.left && spec.zero && spec.precision < 0) {
    out->Repeat('0', pad);
  }
  out->Repeat('0', zeros);
  for (int i = 0; i < length; ++i) {
    out->Put(digits[i]);
  }
  if (spec.left) {
    out->Repeat(' ', pad);
  }
}

void PutNumber(Sink *out, const Spec &spec, std::uint32_t magnitude,
               bool negative, unsigned base, bool upper) {
  // Base 10 needs at most 10 digits for 32 bits and base 16 needs 8, so 16 places are enough for
  // both bases in use.
  char digits[16];
  int length = 0;
  const char *set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // Digits come out lowest first and are reversed below. The do loop runs once even for 0, so that
  // value still gives one digit.
  do {
    digits[length++] = set[magnitude % base];
    magnitude /= base;
  } while (magnitude != 0);
  for (int i = 0; i < length / 2; ++i) {
    const char t = digits[i];
    digits[i] = digits[length - 1 - i];
    digits[length - 1 - i] = t;
  }
  // As in C, a precision of 0 prints nothing for the value 0.
  if (spec.precision == 0 && length == 1 && digits[0] == '0') {
    length = 0;
  }
  const char *prefix = "";
  if (negative) {
    prefix = "-";
  } else if (spec.alt && base == 16) {
    prefix = upper ? "0X" : "0x";
  }
  PutField(out, spec, prefix, digits, length);
}

} // namespace

// Walks the format once, parsing flags, width, precision and size letter in that order before the
// conversion takes its argument. The arguments must match the conversions, as nothing here can
// check them. When the buffer is full the walk goes on, but the output is cut and the result
// counts only what was stored.
int FormatWin16(char *buffer, std::size_t size, const char *format,
                std::va_list args) {
  Sink out{buffer, size};
  if (format == nullptr) {
    out.Finish();
    return 0;
  }
  const char *f = format;
  while (*f != '\0') {
    if (*f != '%') {
      out.Put(*f++);
      continue;
    }
    ++f;
    Spec spec;
    for (;; ++f) {
      if (*f == '-') {
        spec.left = true;
      } else if (*f == '0') {
        spec.zero = true;
      } else if (*f == '#') {
        spec.alt = true;
      } else {
        break;
      }
    }
    while (*f >= '0' && *f <= '9') {
      // The test before each multiplication caps the value at 99999, so a long run of digits
      // cannot overflow the int; further digits are still consumed. Precision below is held the
      // same way.
      if (spec.width < 10000) {
        spec.width = spec.width * 10 + (*f - '0');
      }
      ++f;
    }
    if (*f == '.') {
      ++f;
      spec.precision = 0;
      while (*f >= '0' && *f <= '9') {
        if (spec.precision < 10000) {
          spec.precision = spec.precision * 10 + (*f - '0');
        }
        ++f;
      }
    }
    bool isLong = false;
    // 'h' is accepted and changes nothing, since 16 bits is already the default size.
    if (*f == 'l' || *f == 'L') {
      isLong = true;
      ++f;
    } else if (*f == 'h') {
      ++f;
    }
    const char type = *f;
    if (type == '\0') {
      break; // a lone '%' at the end prints nothing
    }
    ++f;
    switch (type) {
    case 'd':
    case 'i': {
      // Without 'l' only the low 16 bits count, read as signed: "%d" of 40000 prints -25536.
      const int raw = va_arg(args, int);
      const std::int32_t value = isLong ? static_cast<std::int32_t>(raw)
                                        : static_cast<std::int16_t>(raw);
      const bool negative = value < 0;
      // Negating in unsigned arithmetic also covers the lowest value: -2147483648 gives
      // 2147483648, which a signed negation could not hold.
      const std::uint32_t magnitude =
          negative ? 0u - static_cast<std::uint32_t>(value)
                   : static_cast<std::uint32_t>(value);
      PutNumber(&out, spec, magnitude, negative, 10, false);
      break;
    }
    case 'u':
    case 'x':
    case 'X': {
      // The 16-bit cut drops the sign extension of a promoted argument, so "%u" of -1 prints 65535
      // and "%x" prints ffff.
      const unsigned raw = va_arg(args, unsigned);
      const std::uint32_t value = isLong ? static_cast<std::uint32_t>(raw)
                                         : static_cast<std::uint16_t>(raw);
      PutNumber(&out, spec, value, false, type == 'u' ? 10 : 16, type == 'X');
      break;
    }
    case 'c': {
      const char c = static_cast<char>(va_arg(args, int));
      PutField(&out, spec, "", &c, 1);
      break;
    }
    case 's': {
      const char *s = va_arg(args, const char *);
      if (s == nullptr) {
        s = "(null)";
      }
      int length = 0;
      // The precision test stops the scan before reading further, so with a precision at least
      // that long a string needs no NUL: "%.3s" reads three characters at most.
      while (s[length] != '\0' &&
             (spec.precision < 0 || length < spec.precision)) {
        ++length;
      }
      // For a string, precision has already done its work as a maximum. Left in place, PutField
      // would take it as a minimum and pad "%.5s" of "ab" with zeros.
      Spec text = spec;
      text.zero = false;
      text.precision = -1;
      PutField(&out, text, "", s, length);
      break;
    }
    default:
      // "%%" and unknown conversions print the character itself.
      out.Put(type);
      break;
    }
  }
  out.Finish();
  return static_cast<int>(out.count);
}

unsigned char AnsiToLowerChar(unsigned char c) {
  // In these ranges lower case lies 0x20 above upper case. 0xD7 is the multiplication sign, and
  // 0xDF, the sharp s, lies just past the range; both stay unchanged.
  if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) {
    return static_cast<unsigned char>(c + 0x20);
  }
  switch (c) {
  case 0x8A: // S caron
  case 0x8C: // OE
  case 0x8E: // Z caron
    return static_cast<unsigned char>(c + 0x10);
  case 0x9F: // Y diaeresis
    return 0xFF;
  default:
    return c;
  }
}

namespace w16 {

// A null source counts as an empty string. The destination must have room for the source and its
// NUL, as no size is passed.
LPSTR lstrcpy(LPSTR destination, LPCSTR source) {
  if (destination == nullptr) {
    return nullptr;
  }
  LPSTR d = destination;
  if (source != nullptr) {
    while ((*d++ = *source++) != '\0') {
    }
  } else {
    *d = '\0';
  }
  return destination;
}

LPSTR lstrcat(LPSTR destination, LPCSTR source) {
  if (destination == nullptr) {
    return nullptr;
  }
  LPSTR end = destination;
  while (*end != '\0') {
    ++end;
  }
  // Copying over the old NUL joins the texts; with a null source it merely writes that NUL again.
  lstrcpy(end, source);
  return destination;
}

int lstrlen(LPCSTR text) {
  int length = 0;
  if (text != nullptr) {
    while (text[length] != '\0') {
      ++length;
    }
  }
  return length;
}

// Compares folded bytes as unsigned, so accented letters sort after ASCII. A null pointer compares
// as an empty string, and a shorter text sorts before a longer one that begins with it.
int lstrcmpi(LPCSTR a, LPCSTR b) {
  const auto *p =
      reinterpret_cast<const unsigned char *>(a != nullptr ? a : "");
  const auto *q =
      reinterpret_cast<const unsigned char *>(b != nullptr ? b : "");
  for (;; ++p, ++q) {
    const unsigned char x = AnsiToLowerChar(*p);
    const unsigned char y = AnsiToLowerChar(*q);
    if (x != y) {
      return x < y ? -1 : 1;
    }
    if (x == 0) {
      return 0;
    }
  }
}

int wsprintf(LPSTR buffer, LPCSTR format, ...) {
  constexpr std::size_t kWsprintfLimit = 1024; // bytes, the NUL included
  std::va_list args;
  va_start(args, format);
  // A null buffer is passed as size 0, so the format is still walked but nothing is stored and the
  // result is 0.
  const int count =
      FormatWin16(buffer, buffer != nullptr ? kWsprintfLimit : 0, format, args);
  va_end(args);
  return count;
}

int wnsprintf(LPSTR buffer, int size, LPCSTR format, ...) {
  std::va_list args;
  va_start(args, format);
  const int count = FormatWin16(
      buffer,
      buffer != nullptr && size > 0 ? static_cast<std::size_t>(size) : 0,
      format, args);
  va_end(args);
  return count;
}

} // namespace w16

int CopyText(std::string_view text, char *buffer, int size) {
  if (buffer == nullptr || size <= 0) {
    return 0;
  }
  // "hello" into a size of 4 stores "hel" and returns 3. The view needs no NUL of its own, since
  // one is added here.
  const int count = static_cast<int>(text.size()) < size
                        ? static_cast<int>(text.size())
                        : size - 1;
  std::memcpy(buffer, text.data(), static_cast<std::size_t>(count));
  buffer[count] = '\0';
  return count;
}
