#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/run_error.h"

namespace yarnspin {

// What the field and line readers read from: bytes one at a time, with one
// byte that can be handed back for the next read.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The next byte, or nothing at the end of the data.
  virtual std::optional<std::uint8_t> take() = 0;
  virtual void handBack(std::uint8_t byte) = 0;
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

// One line, up to a carriage return that does not follow a line feed. Line
// feeds are kept, bytes 0 dropped, nothing trimmed. Throws RunError
// "Input past end of file" at the end of the data.
std::string readLine(ByteSource& source);

}  // namespace yarnspin
