// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

namespace yarnspin {

// The number of the story line being shown, counted from 1 in one pass. It is
// a binary32 float, and pages are counted in binary32: from 16,777,216 on,
// adding 1 no longer changes it, and the page test then never passes again.
class LineCounter {
 public:
  // Adds 1 (in binary32).
  void advance() { value_ += 1.0f; }
  // True when the counter, rounded to a 32-bit whole number, is a multiple of
  // `pageLength` (greater than 0): the line just shown ends a page.
  bool endsPage(std::int32_t pageLength) const;

 private:
  float value_ = 1.0f;
};

// Story lines on a page of the reader.
inline constexpr std::int32_t kReaderPageLength = 23;

}  // namespace yarnspin
