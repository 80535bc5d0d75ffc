// SPDX-License-Identifier: MIT
#include "channels/terminal_probe.h"

#include <utility>

namespace yarnspin {
namespace {

constexpr std::uint8_t kEscape = 27;

bool isDigit(std::uint8_t byte) {
  return byte >= '0' && byte <= '9';
}

}  // namespace

TerminalFound judgeProbeAnswers(CursorPosition before, CursorPosition after) {
  // From row 5, column 1, only row 5, column 2 counts as UTF-8. Column 4, an unmoved cursor or a
  // change of row all give CP437.
  if (after.row == before.row && after.column == before.column + 1) return TerminalFound::Utf8;
  return TerminalFound::Cp437;
}

std::string_view terminalFoundLine(TerminalFound found) {
  switch (found) {
    case TerminalFound::Utf8:
      return "terminal: UTF-8";
    case TerminalFound::Cp437:
      return "terminal: CP437";
    case TerminalFound::NoAnswer:
      break;
  }
  return "terminal: no answer";
}

// Steps through ESC [ row ; column R one byte at a time. ESC [ 1 2 ; 5 R gives row 12, column 5.
// Bytes are held meanwhile, so that they can be passed on unchanged if the sequence breaks off.
CursorAnswerReader::Step CursorAnswerReader::take(std::uint8_t byte) {
  Step step;
  const int digit = byte - '0';
  switch (part_) {
    case Part::None:
      break;
    case Part::Escape:
      if (byte == '[') {
        part_ = Part::Bracket;
        held_.push_back(static_cast<char>(byte));
        return step;
      }
      break;
    case Part::Bracket:
    case Part::Semicolon:
      // At least one digit is needed here, so ESC [ ; is no answer. The first digit overwrites the
      // number, which clears what an earlier answer left in it.
      if (isDigit(byte)) {
        int& number = part_ == Part::Bracket ? read_.row : read_.column;
        number = digit;
        digits_ = 1;
        part_ = part_ == Part::Bracket ? Part::Row : Part::Column;
        held_.push_back(static_cast<char>(byte));
        return step;
      }
      break;
    case Part::Row:
    case Part::Column:
      // The digit limit also bounds the number; one digit more ends the attempt and passes the
      // held bytes on.
      if (isDigit(byte) && digits_ < kMostDigits) {
        int& number = part_ == Part::Row ? read_.row : read_.column;
        number = number * 10 + digit;
        ++digits_;
        held_.push_back(static_cast<char>(byte));
        return step;
      }
      if (part_ == Part::Row && byte == ';') {
        part_ = Part::Semicolon;
        held_.push_back(static_cast<char>(byte));
        return step;
      }
      if (part_ == Part::Column && byte == 'R') {
        step.answer = read_;
        // A complete answer is dropped from the input: `passed` stays empty.
        held_.clear();
        part_ = Part::None;
        return step;
      }
      break;
  }
  // No answer has this byte here: what is held passes, and the byte itself
  // may begin an answer.
  step.passed = expire();
  // After ESC ESC the first escape is passed and the second held, so an answer that starts there
  // is still found.
  if (byte == kEscape) {
    part_ = Part::Escape;
    held_.push_back(static_cast<char>(byte));
  } else {
    step.passed.push_back(static_cast<char>(byte));
  }
  return step;
}

std::string CursorAnswerReader::expire() {
  std::string bytes = std::exchange(held_, {});
  part_ = Part::None;
  digits_ = 0;
  read_ = {};
  return bytes;
}

}  // namespace yarnspin
