// The binding's pure rules: DOS name rules (no file system involved) and
// the one parser of the fault switches.
#include "platform/posix/hostfs/names.h"
#include "platform/posix/kernel/faults.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks how a fault switch text becomes a count and which calls that count hits, then the rules
// for file names: cutting to 8.3, validity, case folding of UTF-8, short aliases and wildcard
// matching. The functions take plain values and give plain results, so the tests need no fixture,
// no order among them and no clean-up. Where a text or name is refused, the expected result is
// false with a zero count, or an empty name.
TEST(FaultSwitches, OneSpellingForEverySwitch) {
  struct Case {
    const char *text;
    bool plusAllowed;
    bool ok;
    long n;
    bool plus;
  };
  // The largest count is 2147483647, and one more is refused even where long has 64 bits. The row
  // of twenty nines overflows 64 bits too. Zero is refused because calls are counted from 1.
  const Case cases[] = {
      {"1", true, true, 1, false},
      {"5", false, true, 5, false},
      {"12+", true, true, 12, true},
      {"2147483647", true, true, 2147483647, false},
      {"5+", false, false, 0, false}, // a plain count takes no plus
      {"5x", true, false, 0, false},
      {"5x", false, false, 0, false},
      {"x5", true, false, 0, false},
      {"5++", true, false, 0, false},
      {"+5", true, false, 0, false},
      {" 5", true, false, 0, false},
      {"-1", true, false, 0, false},
      {"0", true, false, 0, false},
      {"0+", true, false, 0, false},
      {"", true, false, 0, false},
      {"2147483648", true, false, 0, false},
      {"99999999999999999999", true, false, 0, false},
  };
  for (const Case &c : cases) {
    // Neither starting value is what a refusal should leave, so the checks prove that ParseSwitch
    // writes both results even when it returns false.
    long n = -7;
    bool plus = true;
    EXPECT_EQ(posixkernel::ParseSwitch(c.text, c.plusAllowed, &n, &plus), c.ok)
        << "'" << c.text << "'";
    EXPECT_EQ(n, c.n) << "'" << c.text << "'";
    EXPECT_EQ(plus, c.plus) << "'" << c.text << "'";
  }
  long n = 3;
  bool plus = true;
  // A null text is refused like a malformed one, and the count is still set to 0.
  EXPECT_FALSE(posixkernel::ParseSwitch(nullptr, true, &n, &plus));
  EXPECT_EQ(n, 0);
}

TEST(FaultSwitches, CountdownHits) {
  // A plain count hits one call only, number 3 here; with the flag it hits 3, 4 and 5. A default
  // Countdown hits none.
  posixkernel::Countdown once{3, false};
  posixkernel::Countdown on{3, true};
  posixkernel::Countdown off{};
  for (long call = 1; call <= 5; ++call) {
    EXPECT_EQ(once.Hits(call), call == 3);
    EXPECT_EQ(on.Hits(call), call >= 3);
    EXPECT_FALSE(off.Hits(call));
  }
}

TEST(DosNames, TruncateTo83) {
  // The base is cut to eight characters and the extension to three. In "a.b.c" the last dot starts
  // the extension and the earlier one is dropped, giving AB.C. A space or a plus makes the whole
  // name unusable; it is not replaced or skipped.
  const std::pair<const char *, const char *> cases[] = {
      {"readme.txt", "README.TXT"},
      {"longfilename.text", "LONGFILE.TEX"},
      {"a.b.c", "AB.C"},
      {"noext", "NOEXT"},
      {".hidden", ""}, // no base: no 8.3 name
      {"bad+name.txt", ""},
      {"sp ace", ""},
      {"", ""},
  };
  for (const auto &[name, want] : cases) {
    EXPECT_EQ(posixhost::TruncateTo83(name), want) << name;
  }
}

TEST(DosNames, ValidNames) {
  EXPECT_TRUE(posixhost::IsValid83("README.TXT"));
  // Lower case is valid here although TruncateTo83 writes capitals.
  EXPECT_TRUE(posixhost::IsValid83("readme.txt"));
  EXPECT_FALSE(posixhost::IsValid83("README.TEXT"));
  // A dot must be followed by an extension.
  EXPECT_FALSE(posixhost::IsValid83("README."));
  EXPECT_FALSE(posixhost::IsValid83("LONGERTHAN8"));
  EXPECT_TRUE(posixhost::IsValidLongName("Long name, with spaces.txt"));
  // Refused are the empty name, the two directory names, separators, wildcards, other reserved
  // characters and a control character.
  for (const char *bad : {"", ".", "..", "a/b", "a\\b", "a:b", "a*b", "a?b",
                          "a<b", "a|b", "tab\there"}) {
    EXPECT_FALSE(posixhost::IsValidLongName(bad)) << bad;
  }
}

TEST(DosNames, FoldingMakesCaseOneName) {
  // Both sides are folded, so the test does not depend on whether folding goes to capitals or to
  // small letters.
  EXPECT_EQ(posixhost::FoldUtf8("Readme.TXT"),
            posixhost::FoldUtf8("README.txt"));
  // Latin-1 letters fold; the division sign has no case.
  EXPECT_EQ(posixhost::FoldUtf8("\xC3\xA9t\xC3\xA9"),
            posixhost::FoldUtf8("\xC3\x89T\xC3\x89"));
  // The division and multiplication signs lie 0x20 apart, just like the letter pairs around them,
  // so folding the whole range by that distance would wrongly join them.
  EXPECT_NE(posixhost::FoldUtf8("\xC3\xB7"), posixhost::FoldUtf8("\xC3\x97"));
  // A byte that starts no sequence stays apart from every character, and
  // so do the bytes of a sequence that is not well formed: an overlong
  // "A", an encoded surrogate, a value past U+10FFFF.
  EXPECT_NE(posixhost::FoldUtf8("\xE9"), posixhost::FoldUtf8("\xC3\xA9"));
  // Decoded carelessly, C1 81 gives 1 * 64 + 1 = 0x41, the letter A. The three-byte form below
  // gives the same value.
  EXPECT_NE(posixhost::FoldUtf8("\xC1\x81"), posixhost::FoldUtf8("A"));
  EXPECT_NE(posixhost::FoldUtf8("\xE0\x81\x81"), posixhost::FoldUtf8("A"));
  // Each byte of a malformed sequence becomes an entry of its own, so three bytes give 3 and the
  // four below give 4, whereas a good four-byte sequence gives one.
  EXPECT_EQ(posixhost::HostCodePoints("\xED\xA0\x80").size(), 3u);
  EXPECT_EQ(posixhost::HostCodePoints("\xF4\x90\x80\x80").size(), 4u);
  EXPECT_EQ(posixhost::HostCodePoints("a\xF0\x9F\x98\x80"),
            std::u32string(U"a\U0001F600"));
  // Greek letters of the OEM page fold as on Windows.
  EXPECT_EQ(posixhost::FoldUtf8("\xCF\x83"), posixhost::FoldUtf8("\xCE\xA3"));
}

TEST(DosNames, AliasIsStableAndShort) {
  // The same name and number must give the same alias each time, while a new number gives another
  // candidate for the same name.
  const std::string a = posixhost::AliasCandidate("A long file name.html", 1);
  EXPECT_EQ(a, posixhost::AliasCandidate("A long file name.html", 1));
  EXPECT_TRUE(posixhost::IsValid83(a)) << a;
  EXPECT_EQ(a.substr(a.size() - 4), ".HTM");
  EXPECT_NE(a, posixhost::AliasCandidate("A long file name.html", 2));
  // The two names differ in one letter past the eighth character, so the alias must depend on more
  // than the part that an 8.3 name could show.
  EXPECT_NE(a, posixhost::AliasCandidate("A long file game.html", 1));
}

TEST(DosNames, Patterns) {
  struct Case {
    const char *pattern, *name;
    bool match;
  };
  // "*.*" also matches a name without a dot, as DOS has it. A pattern must cover the whole name:
  // "*.TXT" does not match README.TXTX, and three question marks do not match four letters.
  const Case cases[] = {
      {"*.*", "NOEXT", true},           {"*.TXT", "readme.txt", true},
      {"R?ADME.*", "README.TXT", true}, {"*.TXT", "README.TXTX", false},
      {"A*B*C", "AXXBYYC", true},       {"A*B*C", "AXXBYY", false},
      {"???", "ABCD", false},           {"*", "", true},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(posixhost::MatchOemPattern(c.pattern, c.name), c.match)
        << c.pattern << " " << c.name;
  }
  EXPECT_TRUE(posixhost::HasWildcards("a*"));
  EXPECT_FALSE(posixhost::HasWildcards("plain"));
}

} // namespace
