// SPDX-License-Identifier: MIT
#include "story/line_counter.h"

#include <gtest/gtest.h>

#include <vector>

namespace yarnspin {
namespace {

TEST(LineCounter, PagesEndEveryPageLengthLines) {
  LineCounter counter;
  std::vector<int> pageEnds;
  for (int line = 1; line <= 70; ++line) {
    if (counter.endsPage(kReaderPageLength)) pageEnds.push_back(line);
    counter.advance();
  }
  EXPECT_EQ(pageEnds, (std::vector<int>{23, 46, 69}));
  EXPECT_TRUE(LineCounter().endsPage(1));
}

TEST(LineCounter, StopsAtTwoToTheTwentyFourthAndPagesNoMore) {
  // A counter kept in binary32 cannot count past 16,777,216, and that line
  // leaves 4 over 23: the pass shows no page pause from there on.
  LineCounter counter;
  long pageEnds = 0;
  for (long line = 1; line < 16'777'216; ++line) {
    if (counter.endsPage(kReaderPageLength)) ++pageEnds;
    counter.advance();
  }
  EXPECT_EQ(pageEnds, 16'777'215 / 23);
  for (int more = 0; more < 100; ++more) {
    EXPECT_FALSE(counter.endsPage(kReaderPageLength));
    counter.advance();
  }
}

}  // namespace
}  // namespace yarnspin
