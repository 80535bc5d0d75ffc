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

// Appends the bytes of `run` but its bytes 0. Past the string limit the run
// is taken up to the byte that does not fit, and "Illegal function call"
// raised; otherwise the caller takes the run.
void keep(ByteSource& source, std::string& out, std::span<const std::uint8_t> run) {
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
      source.consume(i + 1);
      throw RunError(ErrorCode::IllegalFunctionCall, source.about());
    }
    out.push_back(bytes[i]);
  }
}

// Takes the spaces that come next; returns what follows them, empty at the
// end of the data.
std::span<const std::uint8_t> skipSpaces(ByteSource& source) {
  for (;;) {
    std::span<const std::uint8_t> bytes = source.available();
    std::size_t spaces = 0;
    while (spaces < bytes.size() && bytes[spaces] == kSpace) ++spaces;
    if (spaces == 0) return bytes;
    source.consume(spaces);
  }
}

// After the carriage return that ends a field or line: on disk the line feed
// that follows belongs to the same line.
void finishAfterReturn(ByteSource& source) {
  if (!source.swallowsLineFeedAfterReturn()) return;
  std::span<const std::uint8_t> next = source.available();
  if (!next.empty() && next[0] == kLineFeed) source.consume(1);
}

// Past the opening double quote.
void readQuoted(ByteSource& source, std::string& kept) {
  for (;;) {
    std::span<const std::uint8_t> bytes = source.available();
    if (bytes.empty()) return;  // the end of the data ends the field too
    const auto* quote =
        static_cast<const std::uint8_t*>(std::memchr(bytes.data(), kQuote, bytes.size()));
    std::size_t end = quote ? static_cast<std::size_t>(quote - bytes.data()) : bytes.size();
    keep(source, kept, bytes.first(end));
    if (quote) {
      source.consume(end + 1);
      break;
    }
    source.consume(end);
  }
  std::span<const std::uint8_t> next = skipSpaces(source);
  if (next.empty()) return;
  if (next[0] == kComma) {
    source.consume(1);
  } else if (next[0] == kReturn) {
    source.consume(1);
    finishAfterReturn(source);
  }
  // Any other byte is left for the next read.
}

// From the field's first byte on.
void readUnquoted(ByteSource& source, std::string& kept) {
  bool afterLineFeed = false;
  for (;;) {
    std::span<const std::uint8_t> bytes = source.available();
    if (bytes.empty()) break;
    std::size_t end = 0;
    while (end < bytes.size() && bytes[end] != kComma && bytes[end] != kReturn &&
           bytes[end] != kLineFeed) {
      ++end;
    }
    if (end > 0) {
      keep(source, kept, bytes.first(end));
      afterLineFeed = false;
    }
    if (end == bytes.size()) {
      source.consume(end);
      continue;
    }
    std::uint8_t stop = bytes[end];
    source.consume(end + 1);
    if (stop == kComma) break;
    if (stop == kReturn && !afterLineFeed) {
      finishAfterReturn(source);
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
  std::span<const std::uint8_t> first = skipSpaces(source);
  if (first.empty()) throw RunError(ErrorCode::InputPastEndOfFile, source.about());
  if (first[0] == kQuote) {
    source.consume(1);
    readQuoted(source, field);
  } else {
    readUnquoted(source, field);
  }
}

std::string readField(ByteSource& source) {
  std::string field;
  readField(source, field);
  return field;
}

std::string readLine(ByteSource& source) {
  if (source.available().empty()) throw RunError(ErrorCode::InputPastEndOfFile, source.about());
  std::string kept;
  bool afterLineFeed = false;
  for (;;) {
    std::span<const std::uint8_t> bytes = source.available();
    if (bytes.empty()) return kept;
    std::size_t end = 0;
    for (; end < bytes.size(); ++end) {
      std::uint8_t byte = bytes[end];
      if (byte == kReturn && !afterLineFeed) break;
      if (byte != 0) afterLineFeed = byte == kLineFeed;
    }
    keep(source, kept, bytes.first(end));
    if (end == bytes.size()) {
      source.consume(end);
      continue;
    }
    source.consume(end + 1);
    finishAfterReturn(source);
    return kept;
  }
}

}  // namespace yarnspin
