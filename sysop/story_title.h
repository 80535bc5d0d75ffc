// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

namespace yarnspin {

// The title as the story reset stores it: the bytes as typed, except a title
// in which nothing but spaces comes before a byte 26. Start-up reads the
// title file's first field only up to the first 26, and would find no field
// at all in such a title, so it is stored as the empty title instead.
std::string storableTitle(std::string_view typed);

}  // namespace yarnspin
