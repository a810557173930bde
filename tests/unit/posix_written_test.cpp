// The record of files this run wrote, which alone may get execute bits:
// every file noted is found again whatever order the inode numbers come
// in, and no other file is, on its own device or another.
#include "platform/posix/hostfs/executable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

TEST(WrittenFiles, EveryFileNotedIsFoundAndNoOther) {
  // Even inode numbers are noted, odd ones never.
  std::vector<ino_t> rising;
  for (ino_t i = 1; i <= 3000; ++i) {
    rising.push_back(2 * i);
  }
  std::vector<ino_t> falling(rising.rbegin(), rising.rend());
  std::vector<ino_t> shuffled = rising;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(20261221));
  std::vector<ino_t> jumps; // rising runs that start lower each time
  for (ino_t run = 10; run > 0; --run) {
    for (ino_t i = 0; i < 300; ++i) {
      jumps.push_back(2 * (run * 300 - i));
    }
  }
  std::vector<ino_t> again = shuffled; // every file noted twice
  again.insert(again.end(), rising.begin(), rising.end());
  const struct {
    const char *name;
    const std::vector<ino_t> &order;
  } cases[] = {{"rising", rising},
               {"falling", falling},
               {"shuffled", shuffled},
               {"jumps", jumps},
               {"twice", again}};
  const dev_t kDisk = 0x801, kOther = 0x802;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    posixhost::ForgetWritten();
    std::set<ino_t> other;
    for (std::size_t i = 0; i < c.order.size(); ++i) {
      posixhost::NoteWritten(kDisk, c.order[i]);
      // Another device's files go in between; its numbers are the same.
      if (i % 7 == 0) {
        posixhost::NoteWritten(kOther, c.order[i]);
        other.insert(c.order[i]);
      }
      ASSERT_TRUE(posixhost::WrittenThisRun(kDisk, c.order[i])) << i;
    }
    for (ino_t i = 1; i <= 6001; ++i) {
      ASSERT_EQ(posixhost::WrittenThisRun(kDisk, i), i % 2 == 0) << i;
    }
    for (ino_t i = 1; i <= 6001; ++i) {
      ASSERT_EQ(posixhost::WrittenThisRun(kOther, i), other.count(i) != 0) << i;
    }
    EXPECT_FALSE(posixhost::WrittenThisRun(kDisk, 0));
    EXPECT_FALSE(posixhost::WrittenThisRun(kDisk, ~ino_t{0}));
    EXPECT_FALSE(posixhost::WrittenThisRun(0x803, 2));
  }
  posixhost::ForgetWritten();
  EXPECT_FALSE(posixhost::WrittenThisRun(kDisk, 2));
  EXPECT_FALSE(posixhost::WrittenThisRun(kOther, 2));
}

} // namespace
