// Member names to target paths: the short-name character set, the last
// component, and joining a name to the Unzip To folder.
#include "extract/extract.h"
#include "image/image.h"
#include "target/target.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Tries every byte except 0 against a set spelled out here. Bytes from 0x80 up are accepted, and
// so are the dot, colon and backslash, which are path marks as well.
TEST(ShortNameChars, AcceptsExactlyTheShortNameSet) {
  const std::string accepted = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                               "abcdefghijklmnopqrstuvwxyz"
                               "0123456789"
                               "!#$%&'()-.:@\\^_{}~`";
  for (int c = 1; c < 256; ++c) {
    const bool good =
        c >= 0x80 || accepted.find(static_cast<char>(c)) != std::string::npos;
    EXPECT_EQ(IsBadShortNameChar(static_cast<BYTE>(c)), good ? 0 : 1)
        << "character 0x" << std::hex << c;
  }
}

TEST(ShortNameChars, RefusesTheReservedPunctuation) {
  // The slash is refused here although the backslash is accepted, so a stored name with slashes
  // does not pass this check as it stands.
  for (char c : std::string("\"*+,/;<=>?[]| \x7f\x01\x1f")) {
    EXPECT_EQ(IsBadShortNameChar(static_cast<BYTE>(c)), 1) << c;
  }
}

// Either separator counts and the last one decides: in "mixed\\sep/last" that is the slash. A path
// that ends in a separator has an empty last part.
TEST(FileNamePart, FindsTheLastComponent) {
  struct Case {
    const char *path;
    const char *name;
  } cases[] = {
      {"C:\\OUT\\docs\\readme.txt", "readme.txt"},
      {"C:/OUT/a.b", "a.b"},
      {"mixed\\sep/last", "last"},
      {"plain.txt", "plain.txt"},
      {"\\rooted", "\\rooted"}, // the first character is never a separator
      {"C:\\OUT\\", ""},
      {"", ""},
  };
  for (const Case &c : cases) {
    char buffer[64];
    std::strcpy(buffer, c.path);
    LPSTR part = FileNamePart(buffer);
    EXPECT_STREQ(part, c.name) << c.path;
    EXPECT_GE(part, buffer);
    // The result points into the caller's buffer and is no copy; the overload for constant text
    // must find the same place.
    EXPECT_EQ(FileNamePart(static_cast<LPCSTR>(buffer)), part);
  }
}

// folder goes into g_unzipFolder and member into g_memberName, and target is what g_memberName
// must hold afterwards.
struct ResolveCase {
  const char *folder;
  const char *member;
  const char *target; // nullptr: the member is skipped
};

class ResolveTargetPathTest : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveTargetPathTest, JoinsOrSkips) {
  const ResolveCase &c = GetParam();
  std::strcpy(g_unzipFolder, c.folder);
  std::strcpy(g_memberName, c.member);
  // On success g_memberName is replaced by the whole target path and 1 is returned; 0 means that
  // the member is skipped.
  const WORD result = ResolveTargetPath();
  if (c.target == nullptr) {
    EXPECT_EQ(result, 0);
    EXPECT_STREQ(g_memberName, c.member) << "a skipped name stays as it was";
  } else {
    EXPECT_EQ(result, 1);
    EXPECT_STREQ(g_memberName, c.target);
  }
}

// A member is skipped when one of its components is exactly "..", wherever it stands, so "a..b/c"
// and "..." are joined as usual. One leading separator is dropped: "/docs" joins with a single
// backslash, while "//x.txt" keeps its second one.
INSTANTIATE_TEST_SUITE_P(
    Names, ResolveTargetPathTest,
    ::testing::Values(
        ResolveCase{"C:\\OUT", "docs/readme.txt", "C:\\OUT\\docs\\readme.txt"},
        ResolveCase{"C:\\OUT\\", "docs/readme.txt",
                    "C:\\OUT\\docs\\readme.txt"},
        ResolveCase{"C:/OUT/", "docs\\readme.txt", "C:\\OUT\\docs\\readme.txt"},
        ResolveCase{"C:\\OUT", "/docs/readme.txt", "C:\\OUT\\docs\\readme.txt"},
        ResolveCase{"C:\\OUT", "\\x.txt", "C:\\OUT\\x.txt"},
        ResolveCase{"C:\\OUT", "//x.txt", "C:\\OUT\\\\x.txt"},
        ResolveCase{"C:\\OUT", "a..b/c", "C:\\OUT\\a..b\\c"},
        ResolveCase{"C:\\OUT", "...", "C:\\OUT\\..."},
        ResolveCase{"C:\\OUT", ".hidden/..x", "C:\\OUT\\.hidden\\..x"},
        ResolveCase{"C:\\OUT", "a/../../x", nullptr},
        ResolveCase{"C:\\OUT", "../x", nullptr},
        ResolveCase{"C:\\OUT", "..\\x", nullptr},
        ResolveCase{"C:\\OUT", "a\\..", nullptr},
        ResolveCase{"C:\\OUT", "/../x", nullptr},
        ResolveCase{"C:\\OUT", "..", nullptr}));

TEST(JoinTargetPath, ReportsWhetherThePathFitted) {
  std::strcpy(g_unzipFolder, "C:\\OUT");
  // The folder and its backslash take 7 characters and the name 254, which makes 261; the NUL then
  // fills the last byte of the buffer.
  std::string name(PATH_BUFFER_SIZE - 1 - 7, 'n'); // exactly 261 in all
  std::strcpy(g_memberName, name.c_str());
  char path[PATH_BUFFER_SIZE];
  std::memset(path, 'x', sizeof path);
  EXPECT_EQ(JoinTargetPath(path, sizeof path), 1);
  EXPECT_EQ(std::strlen(path), 261u);

  // One character more no longer fits.
  name += 'n';
  std::strcpy(g_memberName, name.c_str());
  // The 8 extra bytes of 'x' lie behind the size passed on, so a write past that size would show.
  char small[PATH_BUFFER_SIZE + 8];
  std::memset(small, 'x', sizeof small);
  EXPECT_EQ(JoinTargetPath(small, PATH_BUFFER_SIZE), 0);
  EXPECT_EQ(std::strlen(small), 261u) << "cut to fit and terminated";
  EXPECT_EQ(small[PATH_BUFFER_SIZE], 'x') << "nothing past the buffer";
  EXPECT_EQ(std::string(small, 7), "C:\\OUT\\");
}

} // namespace
