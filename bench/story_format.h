// SPDX-License-Identifier: MIT
// The bytes the benchmark's programs exchange with a caller: story records on
// disk, and the reader's pages and the deletion pass's screens as the door
// draws them, and the line entry's screen. Shared by the driver (which checks the door's output
// against them) and the floor programs (which send them with as little work as possible).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace yarnspin::bench {

inline constexpr std::size_t kReaderPageLines = 23;
inline constexpr std::string_view kClearScreen = "\f\r";
// Host mode clears the screen with ANSI's erase and home.
inline constexpr std::string_view kHostClearScreen = "\x1b[2J\x1b[H\r";
inline constexpr std::string_view kPause = "Hit any key to continue.\r";
inline constexpr std::string_view kDeletePrompt = "Delete This Line?    Hit Y to Delete.\n\r";
inline constexpr std::string_view kDeletingLine = "Deleting line.\r";
inline constexpr std::string_view kSatisfied = "Are you satisfied with your changes? (Y/N)\r";
// The line entry's screen, drawn anew after each stored line.
inline const std::string kLineScreen =
    "\f\r\n\r\n\rEnter input. (to end of asterisks)  ENTER * on a blank line to end\n\r" +
    std::string(75, '*') + "\n\r";

// One story record: `"name","text"` CR LF.
struct Record {
  std::string_view name;
  std::string_view text;
};

// Appends `record` as story.dat holds it.
void appendRecord(std::string& out, const Record& record);

// Splits story bytes into records. Fed from a buffer that holds whole records
// from its start: `next` returns the next record and moves past it, or nothing
// when the rest of the buffer is an unfinished record (or empty). A record of
// another shape ends the scan with `malformed()` set.
class RecordScanner {
 public:
  explicit RecordScanner(std::string_view bytes) : rest_(bytes) {}
  std::optional<Record> next();
  std::size_t consumed(std::string_view whole) const { return whole.size() - rest_.size(); }
  bool malformed() const { return malformed_; }

 private:
  std::string_view rest_;
  bool malformed_ = false;
};

// The story reader's pages, one string per page: a cleared screen (`clear`),
// up to 23 lines (each followed by LF CR) and the pause. Every page ends in a
// pause, the last one too; a story that ends on a full page has no extra page.
class ReaderPages {
 public:
  explicit ReaderPages(std::string_view clear = kClearScreen) : clear_(clear) {}
  // Adds a line; returns the page it completes, if any (valid until the next call).
  std::optional<std::string_view> addLine(std::string_view text);
  // The last, partly filled page, if there is one.
  std::optional<std::string_view> finish();

 private:
  std::string_view clear_;
  std::string page_;
  std::size_t lines_ = 0;
};

// One screen of the deletion pass: `"Deleting line."` first when the line
// before was deleted, then the cleared screen, the writer, the text from
// column 3, a blank line and the question.
void appendDeletionScreen(std::string& out, const Record& record, bool previousDeleted);

}  // namespace yarnspin::bench
