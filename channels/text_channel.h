// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/file_system.h"
#include "base/run_error.h"
#include "channels/field_reader.h"

namespace yarnspin {

using ChannelNumber = int;  // 1 to 255

enum class ChannelMode { Input, Output, Append, Serial };

// The fields, each between double quotes, separated by commas, then
// `endOfLine`: the one line that writeRecord writes.
std::string recordLine(std::initializer_list<std::string_view> fields, std::string_view endOfLine);

// An open numbered channel: a disk text file or the caller's serial line.
// Writing keeps the column; reading looks at the bytes there are before it
// takes them, as the byte source of the field and line readers. Every
// failure throws RunError.
class TextChannel : public ByteSource {
 public:
  TextChannel(ChannelNumber number, ChannelMode mode) : number_(number), mode_(mode) {}
  TextChannel(const TextChannel&) = delete;
  TextChannel& operator=(const TextChannel&) = delete;
  ~TextChannel() override = default;

  ChannelNumber number() const { return number_; }
  ChannelMode mode() const { return mode_; }
  bool isCallerLine() const { return mode_ == ChannelMode::Serial; }
  std::uint8_t column() const { return column_; }

  // Writes the bytes of `s`, unchanged, as one write. "Bad file mode" on an
  // input channel.
  void printText(std::string_view s);
  // Writes the pieces one after the other, as one write.
  void printText(std::span<const std::string_view> pieces);
  void printText(std::initializer_list<std::string_view> pieces) {
    printText(std::span(pieces.begin(), pieces.size()));
  }
  // `s` followed by the channel's end of line (13 on the caller line, 13 10 on disk).
  void printLine(std::string_view s);
  // The pieces one after the other, then the end of line, as one write.
  void printLine(std::span<const std::string_view> pieces);
  void printLine(std::initializer_list<std::string_view> pieces) {
    printLine(std::span(pieces.begin(), pieces.size()));
  }
  // Moves the output to 1-based column `k`, ending the line first when the
  // output is already past it.
  void tabToColumn(std::int16_t k);
  // The fields, each between double quotes, separated by commas, then the end of line.
  void writeRecord(std::initializer_list<std::string_view> fields);

  // One list field, one line, one byte; see field_reader.h for the rules.
  std::string readField();
  // readField into `field`, whose room is used again.
  void readField(std::string& field);
  // The field in place where it can be (see readFieldInPlace), else in
  // `room`; valid until the channel's next read.
  std::string_view readFieldInPlace(std::string& room);
  std::string readLine();
  std::uint8_t readKey();
  // True when the next read of a disk file would meet the end of its data.
  bool atEnd();

  // Writes out what is buffered. Disk channels hand it to the operating system.
  virtual void flush() {}

  // Closes the channel: buffers written out, the file or line let go. Returns
  // the error of a write-out that failed; the channel is closed either way.
  virtual Result<void> closeChannel() noexcept = 0;

  // What the channel's errors report it as: the file or the port.
  ErrorDetail about() const override = 0;

  // The raw byte source, for the field and line readers (use readField and
  // the rest, which check the channel's mode first): the next bytes of the
  // data, at least one (the caller's line waits for its next byte), none at
  // the end of the data. A byte not taken is returned again by the next read.
  std::span<const std::uint8_t> available() override = 0;
  void consume(std::size_t count) override = 0;
  // On disk the line feed after a line's carriage return belongs to the line.
  bool swallowsLineFeedAfterReturn() const override { return !isCallerLine(); }

 protected:
  // Writes bytes as they are; the column is already updated.
  virtual void writeBytes(std::string_view bytes) = 0;
  // Writes the pieces as one write; the column is already updated.
  virtual void writePieces(std::span<const std::string_view> pieces) = 0;
  virtual std::string_view endOfLine() const = 0;

 private:
  void updateColumn(std::string_view bytes);
  void requireReadable();

  ChannelNumber number_;
  ChannelMode mode_;
  std::uint8_t column_ = 0;
};

}  // namespace yarnspin
