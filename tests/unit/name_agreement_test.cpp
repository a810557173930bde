// The builder refuses two members as twins exactly when the Linux program
// would take them for one file. Checked on every character of the OEM page
// that a member name may hold, through the builder's own key and the
// program's DOS calls on a real folder.
#include "dos_call.h"
#include "mksfx/mksfx.h"
#include "platform/dos.h"
#include "platform/posix/dos/testing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <stdlib.h>

using namespace w16;

namespace {

namespace fs = std::filesystem;

// A member name with the character in it, or "" where the builder refuses
// the name for other reasons (or takes the character for a separator).
std::string NameWith(const char *shape, unsigned char c) {
  std::string name = shape;
  name[name.find('@')] = static_cast<char>(c);
  return c == '/' || !mksfx::ComponentFault(name).empty() ? std::string()
                                                          : name;
}

// An 8.3 name, which the program also finds by its short name, and a long
// one, which it finds by its long name only.
class NameAgreement : public ::testing::TestWithParam<const char *> {};

INSTANTIATE_TEST_SUITE_P(Shapes, NameAgreement,
                         ::testing::Values("n@.t", "a long name @.text"));

TEST_P(NameAgreement, BuilderTwinsAreExactlyWhatTheProgramTakesForOneFile) {
  const char *shape = GetParam();
  std::string pattern = (fs::temp_directory_path() / "tvfoldXXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  posixdos::Reset();
  posixdos::SetLongNames(true);
  ASSERT_TRUE(posixdos::MapDrive('C', pattern));

  // One file for each of the builder's keys, made by the program: when it
  // folded more than the builder, a later name would meet an earlier file.
  std::map<std::string, unsigned char> made; // key -> character of its file
  for (unsigned c = 0x20; c < 0x100; ++c) {
    const std::string name = NameWith(shape, static_cast<unsigned char>(c));
    if (name.empty() || !made.emplace(mksfx::FoldName(name), c).second) {
      continue;
    }
    const std::string path = "C:\\" + name;
    DOSREGS r = posixdos::PathCall(DOS_LFN_OPEN, path.c_str(), 2, 0, 0x10);
    ASSERT_EQ(r.carry, 0) << "character " << c << " met another's file";
    char byte = static_cast<char>(c);
    DOSREGS w{};
    w.ax = DOS_WRITE << 8;
    w.bx = r.ax;
    w.cx = 1;
    w.dsdx = &byte;
    DOS3Call(&w);
    ASSERT_EQ(w.carry, 0);
    ASSERT_EQ(posixdos::PathCall(DOS_CLOSE << 8, nullptr, r.ax).carry, 0);
  }
  ASSERT_GT(made.size(), 150u);

  // Every name opens the file of its key: when the program folded less
  // than the builder, it would find none or another.
  for (unsigned c = 0x20; c < 0x100; ++c) {
    const std::string name = NameWith(shape, static_cast<unsigned char>(c));
    if (name.empty()) {
      continue;
    }
    const std::string path = "C:\\" + name;
    DOSREGS r = posixdos::PathCall(DOS_LFN_OPEN, path.c_str(), 0, 0, 0x01);
    ASSERT_EQ(r.carry, 0) << "character " << c << " found no file";
    char byte = 0;
    DOSREGS rd{};
    rd.ax = DOS_READ << 8;
    rd.bx = r.ax;
    rd.cx = 1;
    rd.dsdx = &byte;
    DOS3Call(&rd);
    EXPECT_EQ(rd.carry, 0);
    EXPECT_EQ(static_cast<unsigned char>(byte), made[mksfx::FoldName(name)])
        << "character " << c;
    EXPECT_EQ(posixdos::PathCall(DOS_CLOSE << 8, nullptr, r.ax).carry, 0);
  }

  posixdos::Reset();
  std::error_code ignored;
  fs::remove_all(pattern, ignored);
}

} // namespace
