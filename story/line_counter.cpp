// SPDX-License-Identifier: MIT
#include "story/line_counter.h"

#include <cmath>

namespace yarnspin {

bool LineCounter::endsPage(std::int32_t pageLength) const {
  // Whole values below 2^24 convert exactly; the count never grows past 2^24.
  auto line = static_cast<std::int32_t>(std::nearbyint(value_));
  return line % pageLength == 0;
}

}  // namespace yarnspin
