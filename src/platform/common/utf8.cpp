// The UTF-8 rule; see utf8.h.
#include "platform/common/utf8.h"

#include <cstdint>

namespace utf8 {

std::size_t SequenceLength(unsigned char lead) {
  if (lead < 0x80) {
    return 1;
  }
  if (lead < 0xC2) {
    return 0; // a continuation byte, or the lead of an overlong form
  }
  return lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 0;
}

bool Decode(std::string_view text, std::size_t *pos, char32_t *ch) {
  const auto lead = static_cast<std::uint8_t>(text[*pos]);
  const std::size_t length = SequenceLength(lead);
  if (length == 0) {
    return false;
  }
  if (length == 1) {
    *ch = lead;
    ++*pos;
    return true;
  }
  if (*pos + length > text.size()) {
    return false;
  }
  static constexpr std::uint8_t kLeadBits[] = {0, 0, 0x1F, 0x0F, 0x07};
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  char32_t value = lead & kLeadBits[length];
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<std::uint8_t>(text[*pos + i]);
    if ((next & 0xC0) != 0x80) {
      return false;
    }
    value = (value << 6) | (next & 0x3Fu);
  }
  if (value < kLeast[length] || value > 0x10FFFF ||
      (value >= 0xD800 && value <= 0xDFFF)) {
    return false;
  }
  *ch = value;
  *pos += length;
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
