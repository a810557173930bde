/*
 * Pins the size of the header record at 32 bytes.
 */
#include "image/image.h"

#include <gtest/gtest.h>

TEST(Layout, HeaderRecordIsThirtyTwoBytes) {
  EXPECT_EQ(sizeof(StubHeader), 32u);
}
