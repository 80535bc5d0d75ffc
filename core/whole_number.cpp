// SPDX-License-Identifier: MIT
#include "core/whole_number.h"

#include <charconv>

namespace yarnspin {

// Lets std::from_chars parse, then refuses the result unless it used up the whole text.
std::optional<int> wholeNumber(std::string_view text, int lowest) {
  int number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The sign test catches "-0", which parses as 0 and would pass `number < lowest`; the `end` test
  // refuses "12x".
  if (text.empty() || (lowest >= 0 && text.front() == '-') || error != std::errc() ||
      end != text.data() + text.size() || number < lowest) {
    return std::nullopt;
  }
  return number;
}

}  // namespace yarnspin
