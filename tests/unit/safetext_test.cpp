// The safe form of texts shown to a person, and its inverse.
#include "platform/common/safetext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Checks the escaping of text into a form without raw controls, the test for controls, and the way
// back from the reversible form. This helper sends a text through a buffer of the given capacity,
// checks the terminator and the returned length, and gives the result as a string, so the tests
// built on it verify those two points as well. The flags decide whether line feeds stay and
// whether the result can be turned back.
std::string Escape(const std::string &in, unsigned flags = 0,
                   std::size_t cap = 256) {
  // The fill is not NUL, so a terminator found inside the buffer was written by the call.
  std::string out(cap, '#');
  const std::size_t n =
      SafeTextEscape(in.data(), in.size(), out.data(), cap, flags);
  EXPECT_EQ(out[n], '\0');
  // The result may contain no NUL before its end, even when the input does.
  EXPECT_EQ(std::strlen(out.c_str()), n);
  return out.substr(0, n);
}

// The three expectations are separate because escaping and detection differ: a lone byte 0x9B is
// escaped as malformed UTF-8, yet it is not reported as a control.
struct Case {
  const char *what;
  std::string in;
  std::string shown;   // SafeTextEscape, no flags
  bool control;        // SafeTextHasControl, line breaks not allowed
  bool controlInLines; // SafeTextHasControl, line breaks allowed
};

TEST(SafeText, EscapesEveryControlAndKeepsEveryCharacter) {
  // Some literals are split before "2J" because a hex escape in C++ takes every hex digit that
  // follows and would swallow the 2.
  const Case cases[] = {
      {"plain", "readme.txt", "readme.txt", false, false},
      {"path", "C:\\SAMPLES\\a b.txt", "C:\\SAMPLES\\a b.txt", false, false},
      {"clear screen", "\x1b[2Jx", "\\x1b[2Jx", true, true},
      {"OSC 52 clipboard", "\x1b]52;c;aGk=\x07", "\\x1b]52;c;aGk=\\x07", true,
       true},
      {"bell", "a\x07", "a\\x07", true, true},
      {"line feed", "a\nb", "a\\x0ab", true, false},
      {"CR LF", "a\r\nb", "a\\x0d\\x0ab", true, false},
      {"lone CR", "a\rb", "a\\x0db", true, true},
      {"tab", "a\tb", "a\\x09b", true, true},
      {"DEL", "a\x7f", "a\\x7f", true, true},
      {"UTF-8 letters", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", false, false},
      {"C1 CSI in UTF-8",
       "a\xc2\x9b"
       "2J",
       "a\\xc2\\x9b2J", true, true},
      {"NBSP is no control", "a\xc2\xa0z", "a\xc2\xa0z", false, false},
      // Both ends of every range escaped, and the characters just outside.
      {"C0 last", "a\x1f", "a\\x1f", true, true},
      {"space and tilde", " ~", " ~", false, false},
      {"C1 first", "a\xc2\x80z", "a\\xc2\\x80z", true, true},
      {"C1 last", "a\xc2\x9fz", "a\\xc2\\x9fz", true, true},
      {"lone 8-bit CSI",
       "a\x9b"
       "2J",
       "a\\x9b2J", false, false},
      {"overlong slash", "\xc0\xaf", "\\xc0\\xaf", false, false},
      {"cut sequence", "\xe2\x82", "\\xe2\\x82", false, false},
      {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80", false, false},
      {"NUL inside", std::string("a\0b", 3), "a\\x00b", true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Escape(c.in), c.shown);
    EXPECT_EQ(SafeTextHasControl(c.in.data(), c.in.size(), false), c.control);
    // Allowing line breaks excuses a line feed and a CR directly before one, but not a lone CR.
    // Escape without flags still escapes all of them.
    EXPECT_EQ(SafeTextHasControl(c.in.data(), c.in.size(), true),
              c.controlInLines);
  }
}

TEST(SafeText, KeepNewlineAndReversibleForms) {
  // Only the line feed is kept: the CR of a CR LF pair still comes out as \x0d.
  EXPECT_EQ(Escape("one\ntwo\r\n", SAFETEXT_KEEP_NEWLINE), "one\ntwo\\x0d\n");
  // Only a backslash that reads as an escape is escaped itself.
  EXPECT_EQ(Escape("C:\\xfiles\\DIR", SAFETEXT_REVERSIBLE),
            "C:\\x5cxfiles\\DIR");
  // These 16 characters hold the hard cases together: text that merely looks like an escape, a
  // backslash right before a real ESC, a line feed and a backslash at the very end.
  const std::string hostile = std::string("C:\\x1b\\\x1b[2J\nend\\", 16);
  const std::string line = Escape(hostile, SAFETEXT_REVERSIBLE);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(line.find('\x1b'), std::string::npos);
  std::string back(64, '#');
  // Unescaping returns the number of bytes written, and the resize cuts off the unused fill so
  // that the comparison is exact.
  back.resize(
      SafeTextUnescape(line.data(), line.size(), back.data(), back.size()));
  EXPECT_EQ(back, hostile);
}

TEST(SafeText, NeverRunsPastTheBufferNorSplitsAnEscape) {
  // A capacity of 1 has room for the NUL alone.
  EXPECT_EQ(Escape("abc", 0, 1), "");
  EXPECT_EQ(Escape("abc", 0, 3), "ab");
  // "a\x1b" needs 5 characters and the NUL: with 5 the escape is left out.
  EXPECT_EQ(Escape("a\x1b", 0, 5), "a");
  EXPECT_EQ(Escape("a\x1b", 0, 6), "a\\x1b");
  // A UTF-8 letter is not split either.
  EXPECT_EQ(Escape("a\xc3\xa9", 0, 3), "a");
  // A C1 control takes two escapes, and the limit applies to each of them: "a" and both need 9
  // characters and the NUL, so with 9 only the first fits.
  EXPECT_EQ(Escape("a\xc2\x9b", 0, 9), "a\\xc2");
  char none = 'z';
  // With no room at all not even the terminator may be written.
  EXPECT_EQ(SafeTextEscape("abc", 3, &none, 0), 0u);
  EXPECT_EQ(none, 'z');
  char small[4];
  // An escape takes exactly two hex digits, so the B after \x41 stands for itself. The full text
  // would be ABCD, and four bytes hold three of those and the NUL.
  EXPECT_EQ(SafeTextUnescape("\\x41BCD", 7, small, sizeof small), 3u);
  EXPECT_STREQ(small, "ABC");
}

} // namespace
