// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

namespace yarnspin::local {

// The byte that a caller's screen takes as "clear the screen".
constexpr char kFormFeed = '\f';

// What the user's terminal is sent for bytes that the door sent to its caller:
// every byte as it is, except a form feed, which becomes an ANSI clear and
// home followed by `topLine`, so that a line of our own stays at the top.
std::string callerScreenBytes(std::string_view doorBytes, std::string_view topLine);

// Writes all of `bytes` to `fd`, retrying short writes and interruptions.
// Returns false when the descriptor refuses them (a terminal that hung up).
bool writeAll(int fd, std::string_view bytes) noexcept;

}  // namespace yarnspin::local
