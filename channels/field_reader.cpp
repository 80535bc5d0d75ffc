// SPDX-License-Identifier: MIT
#include "channels/field_reader.h"

#include <algorithm>
#include <cstring>

#include "base/run_error.h"

namespace yarnspin {
namespace {

constexpr std::uint8_t kLineFeed = 10;
constexpr std::uint8_t kReturn = 13;
constexpr std::uint8_t kSpace = 32;
constexpr std::uint8_t kQuote = 34;
constexpr std::uint8_t kComma = 44;
constexpr std::uint8_t kTab = 9;

// The source's bytes as a reader walks them: a span at a time, asked for
// only when the one in hand is used up, and the bytes taken consumed before
// the next span is asked for and when the reader is done (whether it returns
// or throws). A byte looked at but not taken stays for the next read.
class Cursor {
 public:
  explicit Cursor(ByteSource& source) : source_(source) {}
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;
  ~Cursor() {
    if (taken_ > 0) source_.consume(taken_);
  }

  // The bytes from here on, at least one; none at the end of the data.
  std::span<const std::uint8_t> rest() {
    if (taken_ == span_.size()) {
      // The next span may take the place of this one's bytes.
      if (!kept_.empty()) kept_ = room_->assign(kept_);
      if (taken_ > 0) source_.consume(taken_);
      taken_ = 0;
      span_ = source_.available();
    }
    return span_.subspan(taken_);
  }
  void take(std::size_t count) { taken_ += count; }
  ErrorDetail about() const { return source_.about(); }
  bool swallowsLineFeedAfterReturn() const { return source_.swallowsLineFeedAfterReturn(); }

  // `field`, bytes of the span in hand, as the read's result: copied to
  // `room` should the read go on past the span.
  void keepInPlace(std::string_view field, std::string& room) {
    kept_ = field;
    room_ = &room;
  }
  std::string_view kept() const { return kept_; }

 private:
  ByteSource& source_;
  std::span<const std::uint8_t> span_;
  std::size_t taken_ = 0;
  std::string_view kept_;
  std::string* room_ = nullptr;
};

// Appends the bytes of `run`, which starts at the cursor, but its bytes 0.
// Past the string limit the run is taken up to the byte that does not fit
// and "Illegal function call" raised; otherwise the caller takes the run.
void keep(Cursor& cursor, std::string& out, std::span<const std::uint8_t> run) {
  const char* bytes = reinterpret_cast<const char*>(run.data());
  if (out.size() + run.size() <= kStringLimit) {
    std::size_t at = 0;
    while (at < run.size()) {
      const void* zero = std::memchr(bytes + at, 0, run.size() - at);
      std::size_t end =
          zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - bytes) : run.size();
      out.append(bytes + at, end - at);
      at = end + 1;
    }
    return;
  }
  for (std::size_t i = 0; i < run.size(); ++i) {
    if (run[i] == 0) continue;
    if (out.size() >= kStringLimit) {
      cursor.take(i + 1);
      throw RunError(ErrorCode::IllegalFunctionCall, cursor.about());
    }
    out.push_back(bytes[i]);
  }
}

// Takes the spaces that come next; returns what follows them, empty at the
// end of the data.
std::span<const std::uint8_t> skipSpaces(Cursor& cursor) {
  for (;;) {
    std::span<const std::uint8_t> bytes = cursor.rest();
    std::size_t spaces = 0;
    while (spaces < bytes.size() && bytes[spaces] == kSpace) ++spaces;
    if (spaces < bytes.size() || bytes.empty()) {
      cursor.take(spaces);
      return bytes.subspan(spaces);
    }
    cursor.take(spaces);
  }
}

// After the carriage return that ends a field or line: on disk the line feed
// that follows belongs to the same line.
void finishAfterReturn(Cursor& cursor) {
  if (!cursor.swallowsLineFeedAfterReturn()) return;
  std::span<const std::uint8_t> next = cursor.rest();
  if (!next.empty() && next[0] == kLineFeed) cursor.take(1);
}

// After a quoted field's closing double quote: the spaces, and a comma or
// the line's end.
void finishQuoted(Cursor& cursor) {
  std::span<const std::uint8_t> next = skipSpaces(cursor);
  if (next.empty()) return;
  if (next[0] == kComma) {
    cursor.take(1);
  } else if (next[0] == kReturn) {
    cursor.take(1);
    finishAfterReturn(cursor);
  }
  // Any other byte is left for the next read.
}

// Past the opening double quote.
void readQuoted(Cursor& cursor, std::string& kept) {
  for (;;) {
    std::span<const std::uint8_t> bytes = cursor.rest();
    if (bytes.empty()) return;  // the end of the data ends the field too
    const auto* quote =
        static_cast<const std::uint8_t*>(std::memchr(bytes.data(), kQuote, bytes.size()));
    std::size_t end = quote ? static_cast<std::size_t>(quote - bytes.data()) : bytes.size();
    keep(cursor, kept, bytes.first(end));
    if (quote) {
      cursor.take(end + 1);
      break;
    }
    cursor.take(end);
  }
  finishQuoted(cursor);
}

// Past the opening double quote: the field in place when the span in hand
// holds it whole with no byte 0, else read into `room` as readQuoted does.
std::string_view readQuotedInPlace(Cursor& cursor, std::string& room) {
  std::span<const std::uint8_t> bytes = cursor.rest();
  const auto* quote =
      static_cast<const std::uint8_t*>(std::memchr(bytes.data(), kQuote, bytes.size()));
  const std::size_t length = quote ? static_cast<std::size_t>(quote - bytes.data()) : 0;
  if (!quote || length > kStringLimit || std::memchr(bytes.data(), 0, length)) {
    readQuoted(cursor, room);
    return room;
  }
  cursor.keepInPlace({reinterpret_cast<const char*>(bytes.data()), length}, room);
  cursor.take(length + 1);
  finishQuoted(cursor);
  return cursor.kept();
}

// From the field's first byte on.
void readUnquoted(Cursor& cursor, std::string& kept) {
  bool afterLineFeed = false;
  for (;;) {
    std::span<const std::uint8_t> bytes = cursor.rest();
    if (bytes.empty()) break;
    std::size_t end = 0;
    while (end < bytes.size() && bytes[end] != kComma && bytes[end] != kReturn &&
           bytes[end] != kLineFeed) {
      ++end;
    }
    if (end > 0) {
      keep(cursor, kept, bytes.first(end));
      afterLineFeed = false;
    }
    if (end == bytes.size()) {
      cursor.take(end);
      continue;
    }
    std::uint8_t stop = bytes[end];
    cursor.take(end + 1);
    if (stop == kComma) break;
    if (stop == kReturn && !afterLineFeed) {
      finishAfterReturn(cursor);
      break;
    }
    // A line feed is dropped; so is a return straight after line feeds.
    afterLineFeed = stop == kLineFeed;
  }
  std::size_t start = kept.find_first_not_of(static_cast<char>(kTab));
  if (start == std::string::npos) {
    kept.clear();
    return;
  }
  kept.erase(kept.find_last_not_of(static_cast<char>(kSpace)) + 1);
  kept.erase(0, start);
}

}  // namespace

void readField(ByteSource& source, std::string& field) {
  field.clear();
  Cursor cursor(source);
  std::span<const std::uint8_t> first = skipSpaces(cursor);
  if (first.empty()) throw RunError(ErrorCode::InputPastEndOfFile, source.about());
  if (first[0] == kQuote) {
    cursor.take(1);
    readQuoted(cursor, field);
  } else {
    readUnquoted(cursor, field);
  }
}

std::string_view readFieldInPlace(ByteSource& source, std::string& room) {
  room.clear();
  Cursor cursor(source);
  std::span<const std::uint8_t> first = skipSpaces(cursor);
  if (first.empty()) throw RunError(ErrorCode::InputPastEndOfFile, source.about());
  if (first[0] != kQuote) {
    readUnquoted(cursor, room);
    return room;
  }
  cursor.take(1);
  return readQuotedInPlace(cursor, room);
}

std::string readField(ByteSource& source) {
  std::string field;
  readField(source, field);
  return field;
}

std::string readLine(ByteSource& source) {
  Cursor cursor(source);
  if (cursor.rest().empty()) throw RunError(ErrorCode::InputPastEndOfFile, source.about());
  std::string kept;
  bool afterLineFeed = false;
  for (;;) {
    std::span<const std::uint8_t> bytes = cursor.rest();
    if (bytes.empty()) return kept;
    std::size_t end = 0;
    for (; end < bytes.size(); ++end) {
      std::uint8_t byte = bytes[end];
      if (byte == kReturn && !afterLineFeed) break;
      if (byte != 0) afterLineFeed = byte == kLineFeed;
    }
    keep(cursor, kept, bytes.first(end));
    if (end == bytes.size()) {
      cursor.take(end);
      continue;
    }
    cursor.take(end + 1);
    finishAfterReturn(cursor);
    return kept;
  }
}

}  // namespace yarnspin
