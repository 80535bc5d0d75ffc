// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace yarnspin {

// Where a terminal says its cursor is, 1-based.
struct CursorPosition {
  int row = 0;
  int column = 0;
  bool operator==(const CursorPosition&) const = default;
};

// What the door sends to find out how the caller's end shows its bytes:
// the cursor homed, the question where it is (ESC [ 6 n), one two-byte
// UTF-8 character and the question again, in one write, so that the two
// answers come in this order. The character is U+00E4 (C3 A4): a UTF-8
// terminal draws it in one column, as its width is narrow in every locale
// (é's is ambiguous, two columns in a CJK one); a terminal that shows bytes
// one by one draws two, as both bytes are printable in CP437 (├ ñ) and in
// ISO 8859 (neither is a C1 control). The title screen's clear wipes it.
inline constexpr std::string_view kTerminalProbe = "\x1b[H\x1b[6n\xC3\xA4\x1b[6n";

// What the probe found at the caller's end.
enum class TerminalFound {
  Utf8,      // the character took one column: the terminal shows UTF-8
  Cp437,     // it did not: a CP437 terminal, or a host translating CP437 for it
  NoAnswer,  // both answers did not come in time
};

// Judges the answers to the probe's two questions: one column further on
// the same row is UTF-8; anything else (two columns, bytes shown one by one)
// is CP437.
TerminalFound judgeProbeAnswers(CursorPosition before, CursorPosition after);

// The log's line for what the probe found: "terminal: UTF-8",
// "terminal: CP437", "terminal: no answer".
std::string_view terminalFoundLine(TerminalFound found);

// Takes a terminal's answers to ESC [ 6 n (ESC '[' row ';' column 'R', each
// of one to five digits) out of what the caller types, as the bytes come,
// one at a time. Every other byte passes in the order it came: a key
// sequence that starts like an answer (an arrow's ESC [ A, an ESC alone) is
// held only until a byte that no answer has there. Nothing here waits: the
// caller of expire() keeps the time.
class CursorAnswerReader {
 public:
  struct Step {
    std::string passed;                    // the bytes to hand on now, in order
    std::optional<CursorPosition> answer;  // the answer that this byte ended
  };
  // Takes the caller's next byte.
  Step take(std::uint8_t byte);
  // The answer begun is given up: returns its bytes as they came.
  std::string expire();
  // How many bytes of an answer begun are held: 1 right after its ESC.
  std::size_t held() const { return held_.size(); }

 private:
  enum class Part { None, Escape, Bracket, Row, Semicolon, Column };
  static constexpr std::size_t kMostDigits = 5;

  Part part_ = Part::None;
  std::string held_;
  std::size_t digits_ = 0;  // of the number being read
  CursorPosition read_;
};

}  // namespace yarnspin
