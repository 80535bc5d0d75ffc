// SPDX-License-Identifier: MIT
#include "channels/text_channel.h"

#include <algorithm>
#include <array>

#include "base/run_error.h"

namespace yarnspin {

// Prints to and reads from an open channel on top of the byte operations its subclass supplies.
// Each print ends in one of the two printText overloads, which refuse an input channel, update the
// column and only then hand the bytes over in a single call. Reads check the mode first; after
// that readKey and the free field and line readers take bytes through available() and consume().
// The column counts from 0, and tabToColumn measures its distance from it.
void TextChannel::printText(std::string_view s) {
  if (mode_ == ChannelMode::Input) throw RunError(ErrorCode::BadFileMode, about());
  if (s.empty()) return;
  updateColumn(s);
  writeBytes(s);
}

void TextChannel::printText(std::span<const std::string_view> pieces) {
  if (mode_ == ChannelMode::Input) throw RunError(ErrorCode::BadFileMode, about());
  std::size_t total = 0;
  for (std::string_view piece : pieces) total += piece.size();
  if (total == 0) return;
  // Only what follows the last carriage return moves the column from 0.
  std::size_t from = pieces.size();
  while (from > 0 && pieces[from - 1].find('\r') == std::string_view::npos) --from;
  // The loop stops one past the last piece that holds a return, so this steps back onto that
  // piece. For {"ab\r", "cd"} `from` goes 2, 1, 0 and the column ends at 2.
  if (from > 0) --from;
  for (std::size_t i = from; i < pieces.size(); ++i) updateColumn(pieces[i]);
  writePieces(pieces);
}

void TextChannel::printLine(std::string_view s) {
  printText({s, endOfLine()});
}

void TextChannel::printLine(std::span<const std::string_view> pieces) {
  constexpr std::size_t kMostPieces = 8;
  // One slot is kept for the end of line: seven pieces fit in the array, eight or more are joined
  // into a string first.
  if (pieces.size() >= kMostPieces) {
    std::string line;
    for (std::string_view piece : pieces) line.append(piece);
    printLine(line);
    return;
  }
  std::array<std::string_view, kMostPieces> parts;
  std::copy(pieces.begin(), pieces.end(), parts.begin());
  parts[pieces.size()] = endOfLine();
  printText(std::span(parts.data(), pieces.size() + 1));
}

void TextChannel::tabToColumn(std::int16_t k) {
  static constexpr std::string_view kSpaces =
      "                                                                "
      "                                                                "
      "                                                                "
      "                                                                ";
  static_assert(kSpaces.size() >= 255);
  // `k` is 1-based and the column 0-based: 10 gives 9, 0 and negative values give 0, and 256 wraps
  // to 0. The result is at most 254, so kSpaces is long enough.
  int target = (k >= 1 ? k - 1 : 0) % 255;
  int column = column_;
  std::string_view lineEnd;
  // With target 9, column 4 gets five spaces, column 12 gets the end of line and nine spaces, and
  // column 9 writes nothing.
  if (column > target) {
    lineEnd = endOfLine();
    column = 0;
  }
  printText({lineEnd, kSpaces.substr(0, static_cast<std::size_t>(target - column))});
}

std::string recordLine(std::initializer_list<std::string_view> fields, std::string_view endOfLine) {
  std::string line;
  bool first = true;
  for (std::string_view field : fields) {
    if (!first) line.push_back(',');
    first = false;
    line.push_back('"');
    line.append(field);
    line.push_back('"');
  }
  line.append(endOfLine);
  return line;
}

void TextChannel::writeRecord(std::initializer_list<std::string_view> fields) {
  printText(recordLine(fields, endOfLine()));
}

void TextChannel::updateColumn(std::string_view bytes) {
  // A carriage return sets the column to 0: what comes before the last one
  // does not count.
  if (std::size_t lastReturn = bytes.rfind('\r'); lastReturn != std::string_view::npos) {
    column_ = 0;
    bytes.remove_prefix(lastReturn + 1);
  }
  for (char c : bytes) {
    // Where char is signed, bytes from 128 up would be negative without this cast and would not
    // count as a column.
    auto byte = static_cast<std::uint8_t>(c);
    if (byte >= 32) {
      ++column_;  // wraps from 255 to 0
    } else if (byte == 8 && isCallerLine() && column_ > 0) {
      --column_;
    }
  }
}

void TextChannel::requireReadable() {
  if (mode_ == ChannelMode::Output || mode_ == ChannelMode::Append) {
    throw RunError(ErrorCode::InputPastEndOfFile, about());
  }
}

std::string TextChannel::readField() {
  std::string field;
  readField(field);
  return field;
}

void TextChannel::readField(std::string& field) {
  requireReadable();
  yarnspin::readField(*this, field);
}

std::string_view TextChannel::readFieldInPlace(std::string& room) {
  requireReadable();
  return yarnspin::readFieldInPlace(*this, room);
}

std::string TextChannel::readLine() {
  requireReadable();
  return yarnspin::readLine(*this);
}

std::uint8_t TextChannel::readKey() {
  requireReadable();
  std::span<const std::uint8_t> bytes = available();
  if (bytes.empty()) throw RunError(ErrorCode::InputPastEndOfFile, about());
  std::uint8_t byte = bytes[0];
  consume(1);
  return byte;
}

bool TextChannel::atEnd() {
  if (mode_ == ChannelMode::Output || mode_ == ChannelMode::Append) {
    throw RunError(ErrorCode::BadFileMode, about());
  }
  // Answered before available() is asked, as that would wait for the caller's next byte.
  if (isCallerLine()) return false;
  return available().empty();
}

}  // namespace yarnspin
