// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>

namespace yarnspin {

// The console's lines for a caller who has gone (CallerGone's reason), as the
// line and its ports see the caller go.
inline constexpr std::string_view kHungUp = "Caller hung up.";
inline constexpr std::string_view kCarrierLost = "Caller hung up (carrier lost).";
inline constexpr std::string_view kLineFailed = "Caller hung up (line failed).";
inline constexpr std::string_view kNothingTyped = "Caller sent nothing for 5 minutes.";
inline constexpr std::string_view kTimeUp = "The caller's time for this call is up.";

}  // namespace yarnspin
