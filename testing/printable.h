// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

namespace yarnspin {

// Makes bytes readable in failure messages: control bytes and those above
// 126 as their number in angle brackets ("<13>"), the rest as they are.
// Shared by the tests, the benchmark and the screenshot tool.
inline std::string printable(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte >= 127) {
      out.append("<").append(std::to_string(byte)).append(">");
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace yarnspin
