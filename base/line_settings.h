// SPDX-License-Identifier: MIT
#pragma once

namespace yarnspin {

enum class Parity { None, Odd, Even, Mark, Space };

// The settings of a serial line: what a channel's parameter text gives, or
// what the host's drop file names.
struct LineSettings {
  int speed = 300;
  Parity parity = Parity::Even;
  int dataBits = 7;
  int stopBits = 1;
  bool operator==(const LineSettings&) const = default;
};

}  // namespace yarnspin
