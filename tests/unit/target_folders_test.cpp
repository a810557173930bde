// Target files over the posix DOS services: the long-name query, short-name
// rewriting and the folders a target path needs.
#include "dosfile/dosfile.h"
#include "extract/extract.h"
#include "image/image.h"
#include "platform/posix/dos/testing.h"
#include "target/target.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Gives each fixture test a fresh temporary folder mapped as drive C:, so that paths in DOS form
// land on the host disk and can be checked with std::filesystem. Names and paths go in through the
// global g_memberName: SanitizeMemberName rewrites it in place, while CreateParentFolders must
// hand it back unchanged. The name cases touch no disk and run without the fixture.
class TargetFolders : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/tv-target-XXXXXX";
    // mkdtemp overwrites the X's in place, so the pattern has to be a writable array, and root_
    // can be taken from it only after the call.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    posixdos::Reset();
    ASSERT_TRUE(posixdos::MapDrive('C', root_.string()));
    posixdos::SetLongNames(true);
  }
  void TearDown() override {
    posixdos::ClearFaults();
    posixdos::Reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path root_;
};

TEST_F(TargetFolders, LongNameSupportFollowsTheSystem) {
  posixdos::SetLongNames(true);
  EXPECT_EQ(HasLongNameSupport(), 1);
  posixdos::SetLongNames(false);
  EXPECT_EQ(HasLongNameSupport(), 0);
}

TEST_F(TargetFolders, LongNameQueryAlwaysNamesDriveC) {
  // With C: unmapped the query fails, whatever drive is current.
  ASSERT_TRUE(posixdos::MapDrive('D', root_.string()));
  // SetUp left long names switched on and D: still has a folder, so the 0 can only come from drive
  // C:.
  ASSERT_TRUE(posixdos::MapDrive('C', ""));
  EXPECT_EQ(HasLongNameSupport(), 0);
}

// Each replaced character becomes exactly one other, so the length never changes: "]<" gives two
// underscores and the run >|?*" gives five. A forward slash turns into a backslash, and dots stay.
TEST(SanitizeMemberName, ReplacesOnlyCharactersOutsideTheSet) {
  struct Case {
    const char *stored; // OEM
    const char *safe;
  } cases[] = {
      {"my file+1.txt", "my_file_1.txt"},
      {"dir/sub/a;b,c=d.txt", "dir\\sub\\a_b_c_d.txt"},
      {"\x82t\x82.txt", "\x82t\x82.txt"}, // e acute in OEM: kept
      {"a\\b[1]<2>|?*\".x", "a\\b_1__2_____.x"},
      {"long.name.with.dots.txt", "long.name.with.dots.txt"},
      {"", ""},
  };
  for (const Case &c : cases) {
    std::strcpy(g_memberName, c.stored);
    SanitizeMemberName();
    EXPECT_STREQ(g_memberName, c.safe) << c.stored;
  }
}

TEST_F(TargetFolders, MakesEveryMissingFolderOfThePath) {
  std::strcpy(g_memberName, "C:\\OUT\\A\\B\\f.txt");
  EXPECT_EQ(CreateParentFolders(), 1);
  EXPECT_TRUE(fs::is_directory(root_ / "OUT" / "A" / "B"));
  EXPECT_FALSE(fs::exists(root_ / "OUT" / "A" / "B" / "f.txt"))
      << "the file itself is not made";
  EXPECT_STREQ(g_memberName, "C:\\OUT\\A\\B\\f.txt") << "the path is kept";
}

TEST_F(TargetFolders, KeepsFoldersThatExistAndTheirContents) {
  fs::create_directories(root_ / "OUT" / "A");
  std::ofstream(root_ / "OUT" / "A" / "keep.txt") << "kept";
  // Forward slashes must separate folders as backslashes do. OUT and A are already there, so only
  // "new" is made, and meeting an existing folder must not count as a failure.
  std::strcpy(g_memberName, "C:/OUT/A/new/f.txt");
  EXPECT_EQ(CreateParentFolders(), 1);
  EXPECT_TRUE(fs::is_directory(root_ / "OUT" / "A" / "new"));
  EXPECT_TRUE(fs::exists(root_ / "OUT" / "A" / "keep.txt"));
}

TEST_F(TargetFolders, APathFromTheRootNeverMakesTheRoot) {
  // The path below names no drive and resolves against the current one, so C: has to be selected
  // first.
  ASSERT_EQ(DosSelectDrive("C:\\"), 0);
  std::strcpy(g_memberName, "\\OUT\\A\\f.txt");
  EXPECT_EQ(CreateParentFolders(), 1);
  EXPECT_TRUE(fs::is_directory(root_ / "OUT" / "A"));
}

// The result 1 means that the path is ready, not that something was made.
TEST_F(TargetFolders, AFileWithoutFoldersNeedsNothing) {
  for (const char *path : {"C:\\f.txt", "C:f.txt", "f.txt"}) {
    std::strcpy(g_memberName, path);
    EXPECT_EQ(CreateParentFolders(), 1) << path;
  }
  EXPECT_TRUE(fs::is_empty(root_));
}

} // namespace
