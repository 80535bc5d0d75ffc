// SPDX-License-Identifier: MIT
#include "core/drop_file.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "core/whole_number.h"

namespace yarnspin {
namespace {

constexpr std::size_t kDoorSysLines = 10;
// Both minimums end at the real name's line, 10 and 6. Fields beyond them may be missing.
constexpr std::size_t kDoor32SysLines = 6;
// Counts bytes of the value before escaping, so 40 control bytes still show as 160 characters.
constexpr std::size_t kLongestShownValue = 40;
// A drop file is a few hundred bytes; anything past this is not one.
constexpr std::size_t kDropFileLimit = 64 * 1024;

// Empty lines in the middle are kept, since fields go by line number: "a\n\nb" gives three lines.
// A newline at the very end adds none: "a\n" gives one.
std::vector<std::string_view> splitLines(std::string_view bytes) {
  std::vector<std::string_view> lines;
  while (!bytes.empty()) {
    std::size_t end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // Without this stop, end + 1 would wrap to 0, nothing would be removed and the loop would
    // never end.
    if (end == std::string_view::npos) break;
    bytes.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The value as it appears in a report: in quotes, on one line, not too long.
std::string shown(std::string_view value) {
  std::string out = "'";
  for (std::size_t i = 0; i < value.size() && i < kLongestShownValue; ++i) {
    // Unsigned, so that bytes from 128 up do not turn negative and pass for control bytes; they
    // are shown as they are.
    auto byte = static_cast<unsigned char>(value[i]);
    if (byte < 32 || byte == 127) {
      // Room for the four characters of "\x1b" and the closing zero.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    } else {
      out.push_back(value[i]);
    }
  }
  if (value.size() > kLongestShownValue) out += "...";
  return out + "'";
}

// COMn, COMn:, in either case: n.
std::optional<int> comPortNumber(std::string_view text) {
  if (text.size() < 4) return std::nullopt;
  for (std::size_t i = 0; i < 3; ++i) {
    // Clearing this bit maps a lower-case letter to its capital: 'c' is 0x63 and becomes 0x43,
    // 'C'.
    if ((text[i] & ~0x20) != "COM"[i]) return std::nullopt;
  }
  text.remove_prefix(3);
  if (text.ends_with(':')) text.remove_suffix(1);
  // "com2:" gives 2. When wholeNumber refuses the rest there is no port, and parseDropFile goes on
  // to test for the other format.
  return wholeNumber(text, 0);
}

// The lines of one file with the start of its error reports. It copies the name and path but only
// views the line text.
class Reader {
 public:
  Reader(std::string_view name, std::string_view path, std::vector<std::string_view> lines)
      : prefix_(std::string(name) + ": " + std::string(path) + ": "), lines_(std::move(lines)) {}

  // Returns a Result<DropFile> so that the format readers can pass a failure straight on.
  Result<DropFile> fail(const std::string& text) const {
    return RunError(ErrorCode::BadFileName, {{}, {}, prefix_ + text});
  }

  Result<DropFile> tooShort(std::size_t needed) const {
    std::size_t count = lines_.size();
    return fail("too short: " + std::to_string(count) + (count == 1 ? " line" : " lines") +
                ", at least " + std::to_string(needed) + " needed");
  }

  // Line `number` (from 1), blanks removed; empty when the file ends before it.
  std::string_view field(std::size_t number) const {
    return number <= lines_.size() ? trimmed(lines_[number - 1]) : std::string_view();
  }

  // A whole number from `lowest` up on line `number`, or the report that it is not.
  std::optional<int> number(std::size_t line, std::string_view what, int lowest,
                            std::string& error) const {
    std::optional<int> value = wholeNumber(field(line), lowest);
    if (!value) {
      error = "line " + std::to_string(line) + " (" + std::string(what) +
              ") is not a whole number from " + std::to_string(lowest) +
              " up: " + shown(field(line));
    }
    return value;
  }

  // The node on `line`: 0 when the line is missing or empty.
  std::optional<int> node(std::size_t line, std::string& error) const {
    // field has already removed blanks, so a line of spaces counts as empty. No value means a bad
    // node, not a missing one.
    if (field(line).empty()) return 0;
    return number(line, "node", 0, error);
  }

  std::size_t lineCount() const { return lines_.size(); }

 private:
  std::string prefix_;
  std::vector<std::string_view> lines_;
};

std::optional<int> minutes(std::string_view text) {
  return wholeNumber(text, 0);
}

// The chosen one of the two names, or the other when the chosen one is empty.
std::string chosenName(std::string_view real, std::string_view alias, NameField name) {
  std::string_view first = name == NameField::Real ? real : alias;
  // With the alias chosen but empty, the real name is used, and the other way round. If both are
  // empty the name is empty, without an error.
  return std::string(first.empty() ? (name == NameField::Real ? alias : real) : first);
}

Result<DropFile> readDoorSys(const Reader& reader, int port, NameField name) {
  if (reader.lineCount() < kDoorSysLines) return reader.tooShort(kDoorSysLines);
  DropFile file;
  file.format = DropFileFormat::DoorSys;
  file.comPort = port;
  std::string error;
  std::optional<int> speed = reader.number(2, "speed", 1, error);
  if (!speed) return reader.fail(error);
  std::optional<int> node = reader.node(4, error);
  if (!node) return reader.fail(error);
  file.speed = *speed;
  file.node = *node;
  file.callerName = chosenName(reader.field(10), reader.field(36), name);
  file.minutesLeft = minutes(reader.field(19));
  return file;
}

Result<DropFile> readDoor32Sys(const Reader& reader, NameField name) {
  if (reader.lineCount() < kDoor32SysLines) return reader.tooShort(kDoor32SysLines);
  DropFile file;
  file.format = DropFileFormat::Door32Sys;
  std::string_view commType = reader.field(1);
  // Comparing whole strings rejects "02" and an empty line, so the conversion below has exactly
  // one digit from 0 to 2.
  if (commType != "0" && commType != "1" && commType != "2") {
    return reader.fail("line 1 (comm type) is not 0, 1 or 2: " + shown(commType));
  }
  file.commType = static_cast<CommType>(commType[0] - '0');
  std::string error;
  // The lowest value is -1 because that stands for no handle.
  std::optional<int> handle = reader.number(2, "handle", -1, error);
  if (!handle) return reader.fail(error);
  std::optional<int> speed = reader.number(3, "speed", 1, error);
  if (!speed) return reader.fail(error);
  std::optional<int> node = reader.node(11, error);
  if (!node) return reader.fail(error);
  file.handle = *handle;
  file.speed = *speed;
  file.node = *node;
  file.callerName = chosenName(reader.field(6), reader.field(7), name);
  file.minutesLeft = minutes(reader.field(9));
  return file;
}

}  // namespace

Result<DropFile> parseDropFile(std::string_view bytes, std::string_view path, NameField name) {
  // Done before splitting, so bytes after the mark never count as lines. With no mark, find gives
  // npos and everything is kept.
  bytes = bytes.substr(0, bytes.find('\x1a'));
  std::vector<std::string_view> lines = splitLines(bytes);
  std::string_view first = lines.empty() ? std::string_view() : trimmed(lines.front());
  // Tests whether a port was found, not its value, so COM0 is still DOOR.SYS.
  if (std::optional<int> port = comPortNumber(first)) {
    return readDoorSys(Reader("door.sys", path, std::move(lines)), *port, name);
  }
  // Accepts any digit, so a "7" gets the comm type report from readDoor32Sys rather than "unknown
  // format".
  if (first.size() == 1 && first[0] >= '0' && first[0] <= '9') {
    return readDoor32Sys(Reader("door32.sys", path, std::move(lines)), name);
  }
  std::string prefix = "drop file: " + std::string(path) + ": ";
  // Looks at the bytes after the cut, so a file that begins with the mark counts as empty.
  if (bytes.empty()) {
    return RunError(ErrorCode::BadFileName, {{}, {}, prefix + "the file is empty"});
  }
  return RunError(ErrorCode::BadFileName,
                  {{},
                   {},
                   prefix + "unknown format: line 1 " + shown(first) +
                       " is neither COMn: (DOOR.SYS) nor a single digit (DOOR32.SYS)"});
}

DropFile readDropFile(FileSystem& files, const std::string& path, std::string_view shownPath,
                      NameField name) {
  std::unique_ptr<File> file = files.open(path, OpenMode::Read).orThrow();
  std::string bytes;
  std::array<std::uint8_t, 4096> block;
  for (;;) {
    std::size_t got = file->read(block).orThrow();
    if (got == 0) break;
    bytes.append(reinterpret_cast<const char*>(block.data()), got);
    // Checked after each block, so at most 65536 + 4096 bytes are ever held.
    if (bytes.size() > kDropFileLimit) break;
  }
  file->close().orThrow();
  // The file was opened by `path`; reports name it `shownPath`.
  return parseDropFile(bytes, shownPath, name).orThrow();
}

}  // namespace yarnspin
