// Visible escapes for control characters; see safetext.h.
#include "platform/common/safetext.h"

#include "platform/common/utf8.h"

#include <cstring>

namespace {

const char kHexDigits[] = "0123456789abcdef";

// Length of the well-formed UTF-8 sequence at in[0..n) (2 to 4), or 0 when
// the bytes there are not one.
std::size_t Utf8SequenceLength(const unsigned char *in, std::size_t n) {
  std::size_t pos = 0;
  char32_t ch;
  if (in[0] < 0x80 ||
      !utf8::Decode(std::string_view(reinterpret_cast<const char *>(in), n),
                    &pos, &ch)) {
    return 0;
  }
  return pos;
}

// Expects len from Utf8SequenceLength: a result of 2 already proves the second byte is at least
// 0x80, so only the upper end is tested.
bool IsC1(const unsigned char *seq, std::size_t len) {
  return len == 2 && seq[0] == 0xC2 && seq[1] <= 0x9F;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// Appends piece[0..len) when it fits with room for the NUL.
bool Put(char *out, std::size_t cap, std::size_t *used, const char *piece,
         std::size_t len) {
  // With ">=" one byte stays free for the NUL: a 4-byte escape fits an empty buffer of 5 but not
  // of 4.
  if (*used + len >= cap)
    return false;
  std::memcpy(out + *used, piece, len);
  *used += len;
  return true;
}

bool PutEscape(char *out, std::size_t cap, std::size_t *used, unsigned char b) {
  const char esc[4] = {'\\', 'x', kHexDigits[b >> 4], kHexDigits[b & 15]};
  return Put(out, cap, used, esc, 4);
}

} // namespace

std::size_t SafeTextEscape(const char *in, std::size_t n, char *out,
                           std::size_t cap, unsigned flags) {
  if (cap == 0)
    return 0;
  const auto *p = reinterpret_cast<const unsigned char *>(in);
  std::size_t used = 0;
  std::size_t i = 0;
  bool fits = true;
  while (i < n && fits) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      const bool control = b < 0x20 || b == 0x7F;
      const bool keep = b == '\n' && (flags & SAFETEXT_KEEP_NEWLINE);
      // Only a backslash before x or X is escaped, so a path such as C:\temp stays readable even
      // in reversible mode.
      const bool ambiguous = b == '\\' && (flags & SAFETEXT_REVERSIBLE) &&
                             i + 1 < n && (p[i + 1] == 'x' || p[i + 1] == 'X');
      if ((control && !keep) || ambiguous)
        fits = PutEscape(out, cap, &used, b);
      else
        fits = Put(out, cap, &used, in + i, 1);
      ++i;
      continue;
    }
    const std::size_t len = Utf8SequenceLength(p + i, n - i);
    if (len == 0 || IsC1(p + i, len)) {
      // A C1 control is escaped byte by byte, so the reader sees the exact
      // bytes; so is a byte that a terminal could take as an 8-bit control.
      const std::size_t count = len == 0 ? 1 : len;
      for (std::size_t k = 0; k < count && fits; ++k)
        fits = PutEscape(out, cap, &used, p[i + k]);
      // When an escape does not fit, i stays put and the loop ends through fits.
      if (fits)
        i += count;
      continue;
    }
    fits = Put(out, cap, &used, in + i, len);
    i += len;
  }
  out[used] = '\0';
  return used;
}

std::size_t SafeTextEscapeZ(const char *in, char *out, std::size_t cap,
                            unsigned flags) {
  return SafeTextEscape(in, std::strlen(in), out, cap, flags);
}

// Reads each escape once and never rescans its output, so "\x5cx41" becomes the text "\x41" and
// not "A". A backslash without x and two hex digits after it is copied as it is.
std::size_t SafeTextUnescape(const char *in, std::size_t n, char *out,
                             std::size_t cap) {
  if (cap == 0)
    return 0;
  std::size_t used = 0;
  std::size_t i = 0;
  while (i < n && used + 1 < cap) {
    if (in[i] == '\\' && i + 3 < n && in[i + 1] == 'x' &&
        HexValue(in[i + 2]) >= 0 && HexValue(in[i + 3]) >= 0) {
      out[used++] =
          static_cast<char>(HexValue(in[i + 2]) * 16 + HexValue(in[i + 3]));
      i += 4;
    } else {
      out[used++] = in[i++];
    }
  }
  out[used] = '\0';
  return used;
}

bool SafeTextHasControl(const char *in, std::size_t n, bool allowLineBreaks) {
  const auto *p = reinterpret_cast<const unsigned char *>(in);
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char b = p[i];
    if (b == '\n' && allowLineBreaks)
      continue;
    // A '\r' passes only when '\n' follows; alone it could return the cursor and overwrite the
    // line.
    if (b == '\r' && allowLineBreaks && i + 1 < n && p[i + 1] == '\n')
      continue;
    if (b < 0x20 || b == 0x7F)
      return true;
    if (b >= 0x80) {
      const std::size_t len = Utf8SequenceLength(p + i, n - i);
      if (IsC1(p + i, len))
        return true;
      // Skips the rest of a well-formed sequence, the loop adding the last step. A byte outside
      // UTF-8 gives 0 and is passed over alone.
      if (len > 1)
        i += len - 1;
    }
  }
  return false;
}
