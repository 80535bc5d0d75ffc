#include "channels/field_reader.h"

#include "base/run_error.h"

namespace yarnspin {
namespace {

constexpr std::uint8_t kLineFeed = 10;
constexpr std::uint8_t kReturn = 13;
constexpr std::uint8_t kSpace = 32;
constexpr std::uint8_t kQuote = 34;
constexpr std::uint8_t kComma = 44;
constexpr std::uint8_t kTab = 9;

void keep(ByteSource& source, std::string& out, std::uint8_t byte) {
  if (out.size() >= kStringLimit) throw RunError(ErrorCode::IllegalFunctionCall, source.about());
  out.push_back(static_cast<char>(byte));
}

// After the carriage return that ends a field or line: on disk the line feed
// that follows belongs to the same line.
void finishAfterReturn(ByteSource& source) {
  if (!source.swallowsLineFeedAfterReturn()) return;
  std::optional<std::uint8_t> next = source.take();
  if (next && *next != kLineFeed) source.handBack(*next);
}

std::string readQuoted(ByteSource& source) {
  std::string kept;
  for (;;) {
    std::optional<std::uint8_t> byte = source.take();
    if (!byte) return kept;
    if (*byte == kQuote) break;
    if (*byte != 0) keep(source, kept, *byte);
  }
  std::optional<std::uint8_t> byte = source.take();
  while (byte && *byte == kSpace) byte = source.take();
  if (!byte || *byte == kComma) return kept;
  if (*byte == kReturn) {
    finishAfterReturn(source);
  } else {
    source.handBack(*byte);
  }
  return kept;
}

std::string readUnquoted(ByteSource& source, std::uint8_t first) {
  std::string kept;
  bool afterLineFeed = false;
  std::optional<std::uint8_t> byte = first;
  while (byte) {
    if (*byte == kComma) break;
    if (*byte == kReturn && !afterLineFeed) {
      finishAfterReturn(source);
      break;
    }
    if (*byte == kLineFeed) {
      afterLineFeed = true;
    } else if (*byte == kReturn) {
      afterLineFeed = false;  // a return straight after line feeds is dropped
    } else {
      afterLineFeed = false;
      if (*byte != 0) keep(source, kept, *byte);
    }
    byte = source.take();
  }
  std::size_t start = kept.find_first_not_of(static_cast<char>(kTab));
  if (start == std::string::npos) return {};
  std::size_t end = kept.find_last_not_of(static_cast<char>(kSpace));
  return kept.substr(start, end + 1 - start);
}

}  // namespace

std::string readField(ByteSource& source) {
  std::optional<std::uint8_t> byte = source.take();
  while (byte && *byte == kSpace) byte = source.take();
  if (!byte) throw RunError(ErrorCode::InputPastEndOfFile, source.about());
  if (*byte == kQuote) return readQuoted(source);
  return readUnquoted(source, *byte);
}

std::string readLine(ByteSource& source) {
  std::optional<std::uint8_t> byte = source.take();
  if (!byte) throw RunError(ErrorCode::InputPastEndOfFile, source.about());
  std::string kept;
  bool afterLineFeed = false;
  while (byte) {
    if (*byte == kReturn && !afterLineFeed) {
      finishAfterReturn(source);
      break;
    }
    if (*byte != 0) {
      keep(source, kept, *byte);
      afterLineFeed = *byte == kLineFeed;
    }
    byte = source.take();
  }
  return kept;
}

}  // namespace yarnspin
