// wsprintf and wnsprintf with the 16-bit meaning of their conversions, and
// the other string routines.
#include "platform/kernel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace w16;

namespace {

TEST(Wsprintf, FormatsAsWindows3) {
  char b[64];
  struct Case {
    std::string got;
    const char *want;
  };
  // Formats into the shared buffer, checks that the returned count equals the text length, and
  // hands back a copy, since the next call overwrites b. Each result has to fit in 63 characters.
  const auto f = [&](auto... args) {
    const int n = wsprintf(b, args...);
    EXPECT_EQ(n, static_cast<int>(std::strlen(b)));
    return std::string(b);
  };
  // Without the l prefix only the low 16 bits of a number count: 40000 becomes 40000 - 65536 =
  // -25536 with %d, and 0x12345 becomes 0x2345 = 9029 with %i. With l all 32 bits are kept.
  const Case cases[] = {
      {f("%d file(s) unzipped successfully", 3),
       "3 file(s) unzipped successfully"},
      {f("%d", 40000), "-25536"}, // a 16-bit value
      {f("%d", -1), "-1"},
      {f("%i", 0x12345), "9029"},
      {f("%u", 65535), "65535"},
      {f("%u", -1), "65535"},
      {f("%u", 65536), "0"},
      {f("%x %X", 0xABCDEF, 0xabcd), "cdef ABCD"},
      {f("%ld", 40000), "40000"},
      {f("%ld", -2147483647 - 1), "-2147483648"},
      {f("%lu", 0xFFFFFFFFu), "4294967295"},
      {f("%08lx", 0x1234ABCDu), "1234abcd"},
      {f("%08lx", 0xBEEFu), "0000beef"},
      {f("%08lX", 0xbeefu), "0000BEEF"},
      {f("%lx", 0u), "0"},
      {f("Bad CRC %08lx (should be %08lx).", 0xDEADBEEFu, 0x1u),
       "Bad CRC deadbeef (should be 00000001)."},
      {f("%5d|%-5d|%05d", 42, 42, -42), "   42|42   |-0042"},
      {f("%s [%s]", "Tarvik Self-Extractor", "A.EXE"),
       "Tarvik Self-Extractor [A.EXE]"},
      {f("%8s|%-8s|", "ab", "cd"), "      ab|cd      |"},
      {f("%.2s", "abcdef"), "ab"},
      {f("%c%c", 'o', 'k'), "ok"},
      {f("100%%"), "100%"},
      {f("%#x", 255), "0xff"},
      {f("%s", static_cast<const char *>(nullptr)), "(null)"},
      {f("end %"), "end "},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.got, c.want);
  }
}

// The limit includes the terminator: 1023 characters and a NUL fill bytes 0 to 1023, so byte 1024
// must still hold its marker.
TEST(Wsprintf, StopsAt1024Bytes) {
  std::string big(2000, 'a');
  static char buffer[1100];
  std::memset(buffer, '#', sizeof buffer);
  const int n = wsprintf(buffer, "%s", big.c_str());
  EXPECT_EQ(n, 1023);
  EXPECT_EQ(std::strlen(buffer), 1023u);
  EXPECT_EQ(buffer[1024], '#');
}

TEST(Wnsprintf, NeverWritesPastItsSize) {
  // The full text has 12 characters and needs 13 bytes, so every size here cuts it. Size 5, for
  // example, keeps "crc=" and returns 4, the count kept and not the full length.
  for (int size = 0; size <= 12; ++size) {
    char guard[32];
    std::memset(guard, '#', sizeof guard);
    const int n = wnsprintf(guard + 8, size, "%s=%08lx", "crc", 0xCAFEu);
    const std::string full = "crc=0000cafe";
    const int kept = size == 0 ? 0 : std::min<int>(size - 1, 12);
    EXPECT_EQ(n, kept) << "size " << size;
    // At size 0 not even a terminator is written, so there is no string to read back.
    if (size > 0) {
      EXPECT_EQ(std::string(guard + 8), full.substr(0, kept));
    }
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(guard[i], '#') << "before, size " << size;
    }
    // The terminator may take the last byte of the given size, so the untouched area starts at 8 +
    // size.
    for (int i = 8 + size; i < 32; ++i) {
      EXPECT_EQ(guard[i], '#') << "after, size " << size << " at " << i;
    }
  }
}

TEST(StringRoutines, CopyConcatenateLength) {
  char b[32];
  EXPECT_EQ(lstrcpy(b, "C:\\TEMP"), b);
  EXPECT_EQ(lstrcat(b, "\\X"), b);
  EXPECT_STREQ(b, "C:\\TEMP\\X");
  EXPECT_EQ(lstrlen(b), 9);
  EXPECT_EQ(lstrlen(""), 0);
  EXPECT_EQ(lstrlen(nullptr), 0);
}

TEST(StringRoutines, CompareIgnoringCaseOverAnsi) {
  struct Case {
    const char *a;
    const char *b;
    int sign;
  };
  // Case pairs follow the ANSI code page, not a fixed distance: 9F pairs with FF, while D7 and F7
  // lie 0x20 apart and are no pair. E9 must sort after "e", which comparing signed bytes would
  // reverse.
  const Case cases[] = {
      {"C:\\WINDOWS\\Setup.EXE", "c:\\windows\\setup.exe", 0},
      {"Tarvik", "TARVIK", 0},
      {"Tarvik", "Tarvik.exe", -1},
      {"abc", "abd", -1},
      {"abd", "ABC", 1},
      {"", "", 0},
      {"", "a", -1},
      {"\xC9t\xC9", "\xE9t\xE9", 0}, // E acute, both cases
      {"\xC0\xD6\xDE", "\xE0\xF6\xFE", 0},
      {"\x8A\x8C\x8E\x9F", "\x9A\x9C\x9E\xFF", 0}, // S, OE, Z caron, Y
      {"\xD7", "\xF7", -1}, // multiply and divide are not a letter pair
      {"\xE9", "e", 1},
  };
  for (const Case &c : cases) {
    // Only the sign of the result is compared, and swapping the arguments must flip it.
    const int r = lstrcmpi(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    const int s = lstrcmpi(c.b, c.a);
    EXPECT_EQ((s > 0) - (s < 0), -c.sign) << c.b << " vs " << c.a;
  }
}

} // namespace
