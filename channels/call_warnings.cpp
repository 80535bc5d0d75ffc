// SPDX-License-Identifier: MIT
#include "channels/call_warnings.h"

#include <algorithm>

#include "base/line_device.h"

namespace yarnspin {

// Builds a warning's bytes and keeps the schedule that says when one is due. Two cursors carry the
// state: an index into the time-left warnings and a flag for the idle one. nextDue only reads
// them, while takeDue advances them, so a caller repeats takeDue until it returns nothing.
std::string warningBytes(std::string_view warning, std::string_view redraw) {
  std::string bytes;
  bytes.reserve(warning.size() + redraw.size() + 4);
  bytes.append("\r\n").append(warning).append("\r\n").append(redraw);
  return bytes;
}

CallWarnings::CallWarnings(Instant start, std::optional<Instant> callEnd) : idleSince_(start) {
  if (!callEnd) return;
  // Earliest first: nextDue and takeDue look only at the front entry.
  const TimeWarning warnings[] = {{*callEnd - std::chrono::minutes(5), kFiveMinutesLeft},
                                  {*callEnd - std::chrono::minutes(1), kOneMinuteLeft}};
  for (const TimeWarning& warning : warnings) {
    // With `>=`, a call of exactly 5 minutes still gets its first warning, due at once.
    if (warning.at >= start) timeWarnings_[timeWarningCount_++] = warning;
  }
}

void CallWarnings::restartIdle(Instant at) {
  idleSince_ = at;
  idleWarned_ = false;
}

Instant CallWarnings::nextDue() const {
  // Once the idle warning is taken, the wake-up moves on to the limit itself.
  Instant due = idleSince_ + (idleWarned_ ? kIdleLimit : kIdleLimit - kIdleWarningLead);
  if (nextTimeWarning_ < timeWarningCount_) {
    due = std::min(due, timeWarnings_[nextTimeWarning_].at);
  }
  return due;
}

std::optional<std::string_view> CallWarnings::takeDue(Instant now) {
  std::optional<std::string_view> latest;
  while (nextTimeWarning_ < timeWarningCount_ && timeWarnings_[nextTimeWarning_].at <= now) {
    latest = timeWarnings_[nextTimeWarning_++].line;
  }
  // Returning here leaves idleWarned_ unset, so an idle warning due at the same moment comes from
  // the next call.
  if (latest) return latest;
  if (!idleWarned_ && now >= idleSince_ + (kIdleLimit - kIdleWarningLead)) {
    idleWarned_ = true;
    return kDroppedWithoutKey;
  }
  return std::nullopt;
}

bool CallWarnings::idleLimitReached(Instant now) const {
  return now >= idleSince_ + kIdleLimit;
}

}  // namespace yarnspin
