// SPDX-License-Identifier: MIT
#include "bench/story_format.h"

#include <cstring>

namespace yarnspin::bench {
namespace {

constexpr std::string_view kLineEnd = "\n\r";

// The offset of the next double quote at or after `from`, or npos.
std::size_t quoteAt(std::string_view bytes, std::size_t from) {
  // A start at or past the end must stop here, since the size subtraction below would wrap around.
  if (from >= bytes.size()) return std::string_view::npos;
  const void* found = std::memchr(bytes.data() + from, '"', bytes.size() - from);
  return found ? static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data())
               : std::string_view::npos;
}

}  // namespace

// Neither field is escaped, so neither may hold a double quote: RecordScanner takes the first one
// it meets as the field's end.
void appendRecord(std::string& out, const Record& record) {
  out += '"';
  out += record.name;
  out += "\",\"";
  out += record.text;
  out += "\"\r\n";
}

std::optional<Record> RecordScanner::next() {
  if (malformed_ || rest_.empty()) return std::nullopt;
  if (rest_[0] != '"') {
    malformed_ = true;
    return std::nullopt;
  }
  std::size_t nameEnd = quoteAt(rest_, 1);
  // Too few bytes for the three-byte separator means unfinished, not malformed; `rest_` stays put,
  // so `consumed` leaves the whole partial record to be scanned again.
  if (nameEnd == std::string_view::npos || rest_.size() < nameEnd + 3) return std::nullopt;
  if (rest_.substr(nameEnd, 3) != "\",\"") {
    malformed_ = true;
    return std::nullopt;
  }
  std::size_t textEnd = quoteAt(rest_, nameEnd + 3);
  if (textEnd == std::string_view::npos || rest_.size() < textEnd + 3) return std::nullopt;
  if (rest_.substr(textEnd, 3) != "\"\r\n") {
    malformed_ = true;
    return std::nullopt;
  }
  // For `"Al","hi"` CR LF, nameEnd is 3 and textEnd is 8, giving views of 2 bytes each and a step
  // of 11. Both views point into the caller's buffer and last only as long as its bytes stay in
  // place.
  Record record{rest_.substr(1, nameEnd - 1), rest_.substr(nameEnd + 3, textEnd - nameEnd - 3)};
  rest_.remove_prefix(textEnd + 3);
  return record;
}

std::optional<std::string_view> ReaderPages::addLine(std::string_view text) {
  // A completed page is cleared only now, because the view returned for it points into `page_`.
  if (lines_ == kReaderPageLines) {
    page_.clear();
    lines_ = 0;
  }
  if (lines_ == 0) page_.assign(clear_);
  page_ += text;
  page_ += kLineEnd;
  if (++lines_ < kReaderPageLines) return std::nullopt;
  page_ += kPause;
  return page_;
}

std::optional<std::string_view> ReaderPages::finish() {
  // A full count means the page was already handed out; setting that count below makes a second
  // call return nothing.
  if (lines_ == 0 || lines_ == kReaderPageLines) return std::nullopt;
  page_ += kPause;
  lines_ = kReaderPageLines;
  return page_;
}

void appendDeletionScreen(std::string& out, const Record& record, bool previousDeleted) {
  if (previousDeleted) out += kDeletingLine;
  out += kClearScreen;
  out += record.name;
  out += kLineEnd;
  out += "  ";
  out += record.text;
  out += kLineEnd;
  out += kLineEnd;
  out += kDeletePrompt;
}

}  // namespace yarnspin::bench
