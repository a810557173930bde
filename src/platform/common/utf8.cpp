// The UTF-8 rule; see utf8.h.
#include "platform/common/utf8.h"

#include <cstdint>

namespace utf8 {

bool Decode(std::string_view text, std::size_t *pos, char32_t *ch) {
  const auto lead = static_cast<std::uint8_t>(text[*pos]);
  std::size_t extra;
  char32_t value;
  char32_t least;
  if (lead < 0x80) {
    *ch = lead;
    ++*pos;
    return true;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1;
    value = lead & 0x1Fu;
    least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2;
    value = lead & 0x0Fu;
    least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3;
    value = lead & 0x07u;
    least = 0x10000;
  } else {
    return false;
  }
  if (*pos + extra >= text.size()) {
    return false;
  }
  for (std::size_t i = 1; i <= extra; ++i) {
    const auto next = static_cast<std::uint8_t>(text[*pos + i]);
    if ((next & 0xC0) != 0x80) {
      return false;
    }
    value = (value << 6) | (next & 0x3Fu);
  }
  if (value < least || value > 0x10FFFF ||
      (value >= 0xD800 && value <= 0xDFFF)) {
    return false;
  }
  *ch = value;
  *pos += extra + 1;
  return true;
}

std::size_t Encode(char32_t ch, char *out) {
  const auto c = static_cast<std::uint32_t>(ch);
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  const std::size_t n = c < 0x800 ? 2 : (c < 0x10000 ? 3 : 4);
  static constexpr unsigned char kLead[] = {0, 0, 0xC0, 0xE0, 0xF0};
  std::uint32_t rest = c;
  for (std::size_t i = n - 1; i > 0; --i) {
    out[i] = static_cast<char>(0x80 | (rest & 0x3F));
    rest >>= 6;
  }
  out[0] = static_cast<char>(kLead[n] | rest);
  return n;
}

void Append(char32_t ch, std::string *out) {
  char buf[4];
  out->append(buf, Encode(ch, buf));
}

} // namespace utf8
