// SPDX-License-Identifier: MIT
#include "board/first_field.h"

#include <cstdint>
#include <span>

#include "base/text_format.h"
#include "channels/field_reader.h"

namespace yarnspin {
namespace {

// The bytes of a disk file's line, as the field reader reads them there.
class LineSource final : public ByteSource {
 public:
  // Keeps a view, not a copy, so the line must outlive the source.
  explicit LineSource(std::string_view bytes) : bytes_(bytes) {}
  std::span<const std::uint8_t> available() override {
    return {reinterpret_cast<const std::uint8_t*>(bytes_.data()), bytes_.size()};
  }
  // count must not exceed the bytes left, as remove_prefix requires.
  void consume(std::size_t count) override { bytes_.remove_prefix(count); }
  bool swallowsLineFeedAfterReturn() const override { return true; }

 private:
  std::string_view bytes_;
};

// Whether the door reads `line` back as `value`.
bool readsBackAs(const std::string& line, std::string_view value) {
  // Reading shortens only the source's view; `line` stays whole for the caller to return.
  LineSource source(line);
  try {
    return readField(source) == value;
  } catch (const RunError&) {
    // A line the reader rejects counts as one that does not read back.
    return false;
  }
}

Result<FirstFieldLine> refused(std::string reason) {
  return RunError(ErrorCode::IllegalFunctionCall, {{}, {}, std::move(reason)});
}

}  // namespace

// Settles the form by trial with the door's own field reader: the plain line first, then the
// quoted one, and the first that gives `value` back is returned.
Result<FirstFieldLine> firstFieldLine(std::string_view value) {
  if (value.empty()) return refused("it is empty");
  // A value of exactly kStringLimit bytes passes.
  if (value.size() > kStringLimit) {
    return refused("it is longer than the door's " + std::to_string(kStringLimit) + " bytes");
  }
  if (value.find_first_of("\r\n") != std::string_view::npos) {
    return refused("it holds a line end, and a first field is one line");
  }
  if (value.find('\0') != std::string_view::npos) {
    return refused("it holds a byte 0, which the door's field reader drops");
  }
  if (value.find(static_cast<char>(kEndOfData)) != std::string_view::npos) {
    return refused("it holds a byte 26 (Ctrl-Z), which ends a file's data for the door");
  }
  std::string plain = std::string(value) + "\r\n";
  if (readsBackAs(plain, value)) return FirstFieldLine{std::move(plain), false};
  // A value such as "Smith, J" gets here, as its comma keeps the plain line from reading back.
  std::string quoted = "\"" + std::string(value) + "\"\r\n";
  if (readsBackAs(quoted, value)) return FirstFieldLine{std::move(quoted), true};
  // Neither form works for a,"b: the comma spoils the plain line, and the inner quote ends the
  // quoted one early.
  return refused(
      "it holds a double quote, and it also needs the quotes that would end at it (for a "
      "comma, a space or tab at its start, a space at its end, or a double quote first)");
}

}  // namespace yarnspin
