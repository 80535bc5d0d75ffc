// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>

namespace yarnspin {

// Writes all of `text` to `fd`, again after a signal interrupts a write. The
// first other failure ends it: the text was for a console, a log or the
// usage, and there is no one to tell.
void writeAll(int fd, std::string_view text);

}  // namespace yarnspin
