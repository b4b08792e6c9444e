// The time left that the progress line shows.

#include "console/progress.h"

#include <gtest/gtest.h>

namespace {

// Whole seconds, rounded up: never 0 while bytes are left, however fast.
TEST(Progress, TimeLeftIsRoundedUp) {
  struct Case {
    double bytes_left, rate;  // bytes, bytes a second
    double seconds;
  } cases[] = {
      {160e6, 400e6, 1},  // 0.4 s
      {1, 1e9, 1},       {1.2e9, 1e9, 2},    {1.5e9, 1e9, 2},
      {3e9, 1e9, 3},     {606e6, 95.3e6, 7},  // 6.36 s
  };
  for (const Case& c : cases)
    EXPECT_EQ(SecondsLeft(c.bytes_left, c.rate), c.seconds)
        << c.bytes_left << " at " << c.rate;
}

}  // namespace
