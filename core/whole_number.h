// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string_view>

namespace yarnspin {

// `text` as a whole number: decimal digits, with a minus sign in front only
// where `lowest` is below 0. Nothing for anything else, for a number below
// `lowest` and for one too big for an int.
std::optional<int> wholeNumber(std::string_view text, int lowest = 0);

}  // namespace yarnspin
