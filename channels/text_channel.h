#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/run_error.h"

namespace yarnspin {

using ChannelNumber = int;  // 1 to 255

// The data of a disk text file ends at its physical end or at its first
// byte 26, whichever comes first.
inline constexpr std::uint8_t kEndOfData = 26;

enum class ChannelMode { Input, Output, Append, Serial };

// The fields, each between double quotes, separated by commas, then
// `endOfLine`: the one line that writeRecord writes.
std::string recordLine(std::initializer_list<std::string_view> fields, std::string_view endOfLine);

// An open numbered channel: a disk text file or the caller's serial line.
// Writing keeps the column; reading goes through one handed-back byte.
// Every failure throws RunError.
class TextChannel {
 public:
  TextChannel(ChannelNumber number, ChannelMode mode) : number_(number), mode_(mode) {}
  TextChannel(const TextChannel&) = delete;
  TextChannel& operator=(const TextChannel&) = delete;
  virtual ~TextChannel() = default;

  ChannelNumber number() const { return number_; }
  ChannelMode mode() const { return mode_; }
  bool isCallerLine() const { return mode_ == ChannelMode::Serial; }
  std::uint8_t column() const { return column_; }

  // Writes the bytes of `s`, unchanged, as one write. "Bad file mode" on an
  // input channel.
  void printText(std::string_view s);
  // `s` followed by the channel's end of line (13 on the caller line, 13 10 on disk).
  void printLine(std::string_view s);
  // Moves the output to 1-based column `k`, ending the line first when the
  // output is already past it.
  void tabToColumn(std::int16_t k);
  // The fields, each between double quotes, separated by commas, then the end of line.
  void writeRecord(std::initializer_list<std::string_view> fields);

  // One list field, one line, one byte; see field_reader.h for the rules.
  std::string readField();
  std::string readLine();
  std::uint8_t readKey();
  // True when the next read of a disk file would meet the end of its data.
  bool atEnd();

  // Writes out what is buffered. Disk channels hand it to the operating system.
  virtual void flush() {}

  // Closes the channel: buffers written out, the file or line let go. Returns
  // the error of a write-out that failed; the channel is closed either way.
  virtual std::optional<RunError> closeChannel() noexcept = 0;

  // What the channel's errors report it as: the file or the port.
  virtual ErrorDetail about() const = 0;

  // The raw byte source, for the field and line readers: one byte, or nothing
  // at the end of the data. Handed-back bytes come first.
  std::optional<std::uint8_t> takeByte();
  void handBack(std::uint8_t byte) { handedBack_ = byte; }

 protected:
  // Writes bytes as they are; the column is already updated.
  virtual void writeBytes(std::string_view bytes) = 0;
  // The next byte of the data, nothing at its end.
  virtual std::optional<std::uint8_t> nextByte() = 0;
  virtual std::string_view endOfLine() const = 0;

 private:
  void updateColumn(std::string_view bytes);
  void requireReadable();

  ChannelNumber number_;
  ChannelMode mode_;
  std::uint8_t column_ = 0;
  std::optional<std::uint8_t> handedBack_;
};

}  // namespace yarnspin
