// The window system's queue type: order kept across taking, putting back
// in front and dropping, with the storage reused once everything is taken.
#include "platform/winsys/winsys.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<int> Drain(winsys::Fifo<int> &q) {
  std::vector<int> out;
  while (!q.empty()) {
    out.push_back(q.front());
    q.pop_front();
  }
  return out;
}

TEST(WinsysFifo, KeepsOrderThroughTakingPuttingBackAndDropping) {
  winsys::Fifo<int> q;
  EXPECT_TRUE(q.empty());
  for (int i = 1; i <= 5; ++i) {
    q.push_back(i);
  }
  EXPECT_EQ(q.front(), 1);
  q.pop_front();
  q.pop_front();
  q.push_front(20); // into the slot just taken
  q.push_front(10);
  q.push_front(0); // no slot left in front: inserted
  q.push_back(6);
  q.erase_if([](int v) { return v % 2 == 0 && v != 0; });
  EXPECT_EQ(Drain(q), (std::vector<int>{0, 3, 5}));
  EXPECT_TRUE(q.empty());
  EXPECT_TRUE(q.items.empty()); // all taken: the storage starts over
}

TEST(WinsysFifo, DroppingEverythingLeavesItEmptyAndUsable) {
  winsys::Fifo<int> q;
  q.push_back(1);
  q.push_back(2);
  q.push_back(3);
  q.pop_front();
  q.erase_if([](int) { return true; });
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(q.head, 0u);
  q.push_front(7);
  q.push_back(8);
  EXPECT_EQ(Drain(q), (std::vector<int>{7, 8}));
  q.push_back(9);
  q.clear();
  EXPECT_TRUE(q.empty());
}

} // namespace
