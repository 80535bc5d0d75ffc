// SPDX-License-Identifier: MIT
#include "sysop/story_title.h"

#include <gtest/gtest.h>

namespace yarnspin {
namespace {

using namespace std::string_literals;

TEST(StorableTitle, KeepsEveryTitleThatStartUpCanReadBack) {
  // The s suffix keeps the NUL in "\0\x1a"s, a two-byte title; NUL, tab and quote are not spaces,
  // so these stay whole.
  for (std::string title : {""s, "My Story"s, "  padded  "s, "A\x1a tail"s, "\t\x1a"s, "\"\x1a"s,
                            "\0\x1a"s, " x\x1arest"s, "back\bspace, comma"s}) {
    EXPECT_EQ(storableTitle(title), title);
  }
}

TEST(StorableTitle, StoresOnlySpacesBeforeAByte26AsTheEmptyTitle) {
  // In the last title the first 26 decides, with nothing before it.
  for (std::string title : {"\x1a"s, "   \x1a"s, " \x1a more"s, "\x1a\x1a"s}) {
    EXPECT_EQ(storableTitle(title), "");
  }
}

}  // namespace
}  // namespace yarnspin
