// The folding table against utf8proc's simple upper-case mapping, which it
// is generated from: wherever the table folds a character it folds it as
// utf8proc does, every letter of the scripts it covers folds, and a
// folded form is its own fold, so that it is a key two names can share.
#include "platform/common/namefold.h"

#include <gtest/gtest.h>

#include <utf8proc.h>

namespace {

bool Ascii(char32_t c) {
  return c < 0x80;
}

TEST(NameFoldTable, FoldsAsUtf8procWhereverItFolds) {
  for (char32_t c = 0; c < 0x110000; ++c) {
    const char32_t folded = namefold::FoldChar(c);
    if (folded == c) {
      continue;
    }
    ASSERT_EQ(folded, static_cast<char32_t>(
                          utf8proc_toupper(static_cast<utf8proc_int32_t>(c))))
        << std::hex << static_cast<unsigned>(c);
    ASSERT_EQ(namefold::FoldChar(folded), folded)
        << std::hex << static_cast<unsigned>(c);
  }
}

TEST(NameFoldTable, CoversTheScriptsOfItsBlocks) {
  struct Block {
    const char *name;
    char32_t first, last;
  };
  const Block blocks[] = {
      {"Latin-1", 0x00C0, 0x00FF},
      {"Latin Extended-A", 0x0100, 0x017F},
      {"Greek", 0x0370, 0x03FF},
      {"Cyrillic", 0x0400, 0x052F},
      {"Armenian", 0x0530, 0x058F},
      {"Latin Extended Additional", 0x1E00, 0x1EFF},
      {"full-width Latin", 0xFF00, 0xFFEF},
  };
  for (const Block &b : blocks) {
    for (char32_t c = b.first; c <= b.last; ++c) {
      auto upper = static_cast<char32_t>(
          utf8proc_toupper(static_cast<utf8proc_int32_t>(c)));
      // Kept: the sharp s, and what utf8proc would fold onto ASCII.
      if (c == 0x00DF || Ascii(upper)) {
        upper = c;
      }
      EXPECT_EQ(namefold::FoldChar(c), upper)
          << b.name << " " << std::hex << static_cast<unsigned>(c);
    }
  }
}

TEST(NameFoldTable, NamesOfTheIssueFoldAlike) {
  const char32_t pairs[][2] = {
      {U'п', U'П'}, {U'ё', U'Ё'}, {U'є', U'Є'}, {U'ά', U'Ά'}, {U'ς', U'Σ'},
      {U'ő', U'Ő'}, {U'ł', U'Ł'}, {U'ա', U'Ա'}, {U'ệ', U'Ệ'}, {U'ａ', U'Ａ'},
  };
  for (const auto &p : pairs) {
    EXPECT_EQ(namefold::FoldChar(p[0]), p[1]);
    EXPECT_EQ(namefold::FoldChar(p[1]), p[1]);
  }
  // Never onto ASCII, and never the sharp s.
  EXPECT_EQ(namefold::FoldChar(U'ı'), U'ı');
  EXPECT_EQ(namefold::FoldChar(U'ſ'), U'ſ');
  EXPECT_EQ(namefold::FoldChar(U'ß'), U'ß');
}

} // namespace
