// SPDX-License-Identifier: MIT
#pragma once

namespace yarnspin {

// How host mode takes the caller's letters (--charset). The story's bytes are
// CP437, whoever wrote them.
enum class CallerCharset {
  // The default: a valid UTF-8 sequence the caller types becomes its CP437
  // byte (or '?'); every other byte, and what the door sends, passes as it is.
  // For a host that translates the door's output for UTF-8 callers but hands
  // their keys over untranslated, and for CP437 callers.
  Either,
  // Every byte in and out as it is.
  Cp437,
  // Input as Either, and what the door sends translated from CP437 to UTF-8:
  // a stream that nobody translates, whose caller is on UTF-8 both ways.
  Utf8,
  // Utf8 or Either, as the caller's end shows UTF-8 or not: found per call
  // by asking the caller's terminal (CallerLine::probeTerminal), and Either
  // until then.
  Auto,
};

}  // namespace yarnspin
