// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/run_error.h"

namespace yarnspin {

// What the field and line readers read from: the bytes that are there now,
// looked at before they are taken, so that a byte that belongs to the next
// read is simply left where it is.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The next bytes of the data, at least one, or none at its end. May wait
  // for the first byte (the caller's line). The bytes stay valid until the
  // next call of `available` (a consume does not end them).
  virtual std::span<const std::uint8_t> available() = 0;
  // Takes the first `count` bytes of what `available` returned.
  virtual void consume(std::size_t count) = 0;
  // Whether a line feed right after an ending carriage return belongs to that
  // line (disk files) or stays for the next read (the caller's line).
  virtual bool swallowsLineFeedAfterReturn() const = 0;
  // What the errors of a read report the source as.
  virtual ErrorDetail about() const { return {}; }
};

// One list field. Leading spaces are skipped; a field that starts with a
// double quote runs to the next double quote (commas and line ends kept), an
// unquoted one to a comma or carriage return, with line feeds dropped,
// leading tabs and trailing spaces trimmed. Bytes 0 are dropped.
// Throws RunError "Input past end of file" when the data ends before a field
// begins, "Illegal function call" past the string limit.
std::string readField(ByteSource& source);
// The same into `field`, whose room is used again.
void readField(ByteSource& source, std::string& field);
// The same without a copy where it can: a view of the source's own bytes
// when the field is quoted and lies whole, with no byte 0, in the bytes that
// one `available` returned; otherwise of `room`, which then holds the field.
// The view is valid until the next read of the source.
std::string_view readFieldInPlace(ByteSource& source, std::string& room);

// One line, up to a carriage return that does not follow a line feed. Line
// feeds are kept, bytes 0 dropped, nothing trimmed. Throws RunError
// "Input past end of file" at the end of the data.
std::string readLine(ByteSource& source);

}  // namespace yarnspin
