// The one UTF-8 rule: what decodes, where each range starts and ends, and
// that nothing else does.
#include "platform/common/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8, OnlyWellFormedSequencesDecodeAtEveryBoundary) {
  struct Case {
    const char *bytes;
    bool ok;
    char32_t ch;
  };
  const Case cases[] = {
      {"\x7F", true, 0x7F},
      {"\xC2\x80", true, 0x80},
      {"\xDF\xBF", true, 0x7FF},
      {"\xE0\xA0\x80", true, 0x800},
      {"\xED\x9F\xBF", true, 0xD7FF},
      {"\xEE\x80\x80", true, 0xE000},
      {"\xEF\xBF\xBF", true, 0xFFFF},
      {"\xF0\x90\x80\x80", true, 0x10000},
      {"\xF4\x8F\xBF\xBF", true, 0x10FFFF},
      {"\x80", false, 0},             // a continuation byte alone
      {"\xC0\x80", false, 0},         // overlong NUL
      {"\xC1\xBF", false, 0},         // overlong 7Fh
      {"\xE0\x9F\xBF", false, 0},     // overlong 7FFh
      {"\xF0\x8F\xBF\xBF", false, 0}, // overlong FFFFh
      {"\xED\xA0\x80", false, 0},     // a surrogate
      {"\xED\xBF\xBF", false, 0},
      {"\xF4\x90\x80\x80", false, 0}, // past U+10FFFF
      {"\xF5\x80\x80\x80", false, 0},
      {"\xFF", false, 0},
      {"\xE2\x82", false, 0},     // cut
      {"\xE2\x28\xA1", false, 0}, // a byte that continues nothing
  };
  for (const Case &c : cases) {
    const std::string text = std::string(c.bytes) + "z";
    std::size_t pos = 0;
    char32_t ch = 0;
    EXPECT_EQ(utf8::Decode(text, &pos, &ch), c.ok) << c.bytes;
    if (c.ok) {
      EXPECT_EQ(ch, c.ch) << c.bytes;
      EXPECT_EQ(pos, text.size() - 1) << c.bytes;
      // The encoder writes the same bytes back.
      std::string again;
      utf8::Append(ch, &again);
      EXPECT_EQ(again, c.bytes);
      EXPECT_EQ(utf8::SequenceLength(static_cast<unsigned char>(c.bytes[0])),
                again.size());
    } else {
      EXPECT_EQ(pos, 0u) << c.bytes; // left where the broken sequence is
    }
  }
}

TEST(Utf8, ALeadByteTellsTheLengthOfEveryCharacterItStarts) {
  for (unsigned lead = 0; lead < 0x100; ++lead) {
    const std::size_t length =
        utf8::SequenceLength(static_cast<unsigned char>(lead));
    // The smallest character the lead can start, when any: its length.
    std::string text(1, static_cast<char>(lead));
    if (length >= 2) {
      text += static_cast<char>(lead == 0xE0   ? 0xA0
                                : lead == 0xF0 ? 0x90
                                               : 0x80);
      text.append(length - 2, '\x80');
    }
    std::size_t pos = 0;
    char32_t ch = 0;
    EXPECT_EQ(utf8::Decode(text, &pos, &ch), length != 0) << lead;
    EXPECT_EQ(pos, length) << lead;
  }
}

} // namespace
