// SPDX-License-Identifier: MIT
#include "sysop/story_title.h"

namespace yarnspin {

std::string storableTitle(std::string_view typed) {
  std::size_t endOfData = typed.find('\x1a');
  if (endOfData == std::string_view::npos) return std::string(typed);
  // An empty prefix counts as all spaces, so a leading byte 26 also gives the empty title; tabs do
  // not.
  if (typed.substr(0, endOfData).find_first_not_of(' ') == std::string_view::npos) return {};
  return std::string(typed);
}

}  // namespace yarnspin
