// SPDX-License-Identifier: MIT
// Helpers of the tests that run several doors on one board, kill doors in
// the middle of their work or make their files fail: story.dat read back
// record for record, long lines typed at full speed, and strace as the
// door's runner.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/story_test_bytes.h"
#include "tests/support/door_harness.h"
#include "tests/support/sysop_screens.h"

namespace yarnspin::testing {

struct StoredRecord {
  std::string name;
  std::string text;
  bool operator==(const StoredRecord&) const = default;
};

// story.dat read back strictly: records of `"name","text"` and CR LF, where
// neither field holds a double quote or a CR. `rest` is what follows the last
// whole record; it is empty when the file is whole records and nothing else.
struct StoryContents {
  std::vector<StoredRecord> records;
  std::string rest;
};

inline StoryContents readStory(std::string_view bytes) {
  StoryContents story;
  std::size_t at = 0;
  // A field: a double quote, bytes without a quote or CR, a double quote.
  auto field = [&bytes](std::size_t& pos, std::string& out) {
    if (pos >= bytes.size() || bytes[pos] != '"') return false;
    std::size_t end = bytes.find('"', pos + 1);
    if (end == std::string_view::npos) return false;
    std::string_view inside = bytes.substr(pos + 1, end - pos - 1);
    if (inside.find('\r') != std::string_view::npos) return false;
    out = std::string(inside);
    pos = end + 1;
    return true;
  };
  while (at < bytes.size()) {
    std::size_t pos = at;
    StoredRecord record;
    if (!field(pos, record.name) || bytes.substr(pos, 1) != ",") break;
    ++pos;
    if (!field(pos, record.text) || bytes.substr(pos, 2) != "\r\n") break;
    story.records.push_back(std::move(record));
    at = pos + 2;
  }
  story.rest = std::string(bytes.substr(at));
  return story;
}

inline std::string recordsOf(const std::vector<StoredRecord>& records) {
  std::string bytes;
  for (const StoredRecord& r : records) bytes += storyRecord(r.name, r.text);
  return bytes;
}

// The texts of `records` written by `name`, in the order of the file.
inline std::vector<std::string> textsBy(const std::vector<StoredRecord>& records,
                                        std::string_view name) {
  std::vector<std::string> texts;
  for (const StoredRecord& r : records) {
    if (r.name == name) texts.push_back(r.text);
  }
  return texts;
}

// How `found` differs from `expected`, in a few words ("" when it does not):
// lines missing, lines found more often than typed or never typed, or the
// same lines in another order.
inline std::string differences(const std::vector<std::string>& expected,
                               const std::vector<std::string>& found) {
  if (found == expected) return "";
  std::multiset<std::string> missing(expected.begin(), expected.end());
  std::size_t extra = 0;
  for (const std::string& text : found) {
    auto at = missing.find(text);
    if (at == missing.end()) {
      ++extra;
    } else {
      missing.erase(at);
    }
  }
  std::string out = std::to_string(missing.size()) + " of " + std::to_string(expected.size()) +
                    " lines missing, " + std::to_string(extra) + " found that were not typed " +
                    "(or found twice)";
  if (missing.empty() && extra == 0) out = "every line found once, but in another order";
  return out;
}

// A text of `length` bytes led by `tag` and `number`, cut short when the
// length leaves no room for them. It holds no space, double quote, asterisk
// or byte 26, so the line entry stores it exactly as typed.
inline std::string lineText(char tag, int number, std::size_t length) {
  static constexpr std::string_view kFiller = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string text = std::string(1, tag) + std::to_string(number) + "-";
  while (text.size() < length) text.push_back(kFiller[text.size() % kFiller.size()]);
  text.resize(length);
  return text;
}

// `count` texts of mixed lengths from 1 to 5,000 bytes: the first is one byte
// long, the second 5,000; the rest short, middling and long in turn.
inline std::vector<std::string> mixedLines(char tag, int count, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) {
    std::size_t length;
    if (i == 0) {
      length = 1;
    } else if (i == 1) {
      length = 5000;
    } else {
      std::size_t kind = random() % 10;
      std::size_t low = kind < 3 ? 1 : kind < 7 ? 61 : 1001;
      std::size_t high = kind < 3 ? 60 : kind < 7 ? 1000 : 5000;
      length = low + random() % (high - low + 1);
    }
    lines.push_back(lineText(tag, i, length));
  }
  return lines;
}

// On a line screen: types `text` a block at a time, reading each block's
// echo, then Enter. True when the next line screen came: the line is
// confirmed. `after`, when given, receives what came after the text's echo
// (the Enter's echo and the line screen, or the screen of an error path).
inline bool storeLine(DoorRun& door, const std::string& text, std::string* after = nullptr,
                      std::chrono::milliseconds timeout = 15s) {
  constexpr std::size_t kBlock = 1024;
  for (std::size_t at = 0; at < text.size(); at += kBlock) {
    std::string block = text.substr(at, kBlock);
    door.send(block);
    std::optional<std::string> echo = door.tryReadUntil(block, timeout);
    if (!echo) return false;
    if (*echo != block) {
      ADD_FAILURE() << "unexpected bytes before the echo: " << printable(echo->substr(0, 200));
      return false;
    }
  }
  door.send("\r");
  auto next = door.tryReadUntilAny({kLineScreen, kChoicePrompt}, timeout);
  if (!next) return false;
  if (after) *after = next->second;
  return next->first == 0 && next->second == "\r" + kLineScreen;
}

// Starts a door on the board for `caller` and reads its main menu. The door
// reads door.sys only at start-up, so doors started one after another in
// this way each store lines under their own caller's name.
inline std::unique_ptr<DoorRun> startNode(const Board& board, const std::string& caller,
                                          DoorOptions options = {}) {
  board.writeDropFile(Board::dropFileLines("COM1:", "19200", caller));
  auto door = std::make_unique<DoorRun>(board, std::move(options));
  EXPECT_EQ(door->readUntil(kChoicePrompt, 10s), mainMenuScreen("Test Story"));
  return door;
}

// At the main menu: B, up to the first line screen.
inline void openLineEntry(DoorRun& door) {
  door.send("B");
  EXPECT_EQ(printable(door.readUntil(kLineScreen)), printable(kEntryStart));
}

// At the line entry: the asterisk, the main menu, D; the run ends with status 0.
inline void leaveLineEntry(DoorRun& door) {
  door.send("*");
  EXPECT_EQ(printable(door.readUntil(kChoicePrompt, 15s)),
            printable("*" + mainMenuScreen("Test Story")));
  door.send("D");
  EXPECT_EQ(door.readToEnd(), "D\n\r");
  EXPECT_EQ(door.waitExit(), 0);
}

inline bool haveStrace() {
  return std::system("command -v strace >/dev/null 2>&1") == 0;
}

#define YARNSPIN_SKIP_WITHOUT_STRACE()                                        \
  do {                                                                        \
    if (!::yarnspin::testing::haveStrace())                                   \
      GTEST_SKIP() << "strace is not installed (Debian: apt install strace)"; \
  } while (false)

// `options` (by default the classic start-up on a pty) that run the door
// under strace with `arguments` (the faults to inject, the calls to trace);
// strace's own trace goes to `trace`.
inline DoorOptions traced(std::vector<std::string> arguments,
                          const std::string& trace = "/dev/null", DoorOptions options = {}) {
  // The leak check at exit cannot run under a tracer.
  const char* asan = std::getenv("ASAN_OPTIONS");
  options.environment["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":detect_leaks=0";
  options.runner = {"strace", "-qqq", "-o", trace};
  options.runner.insert(options.runner.end(), arguments.begin(), arguments.end());
  return options;
}

// strace's -P options that pick the calls on the board's file `name`, however
// the door spells it: relative, with "./", or as the descriptor's full path.
inline std::vector<std::string> onFile(const Board& board, const std::string& name) {
  std::string full = std::filesystem::canonical(board.dir()).string() + "/" + name;
  return {"-P", name, "-P", "./" + name, "-P", full};
}

// The calls that the fault and crash tests meet the door at, as strace
// names them.
inline const std::string kWriteCalls = "write,writev,pwrite64,pwritev,pwritev2";
inline const std::string kSyncCalls = "fsync,fdatasync";
inline const std::string kRenameCalls = "rename,renameat,renameat2";
inline const std::string kStatCalls = "fstat,newfstatat,statx";

// strace's options that follow every thread of the door and tamper with
// `calls` at the invocations `when` ("1", "2+"), counted in each thread
// apart, only those on the board's file `name` when one is given. `action`
// is strace's: "error=ENOSPC", "signal=KILL", "delay_enter=3s".
inline std::vector<std::string> injecting(const Board& board, const std::string& calls,
                                          const std::string& action, const std::string& when,
                                          const std::string& name = "") {
  std::vector<std::string> options = {"-f"};
  if (!name.empty()) {
    for (const std::string& option : onFile(board, name)) options.push_back(option);
  }
  options.push_back("-e");
  options.push_back("inject=" + calls + ":" + action + ":when=" + when);
  return options;
}

// The pid of the door that strace runs for `run`, or -1. (strace may start
// short-lived children of its own first, to learn what the kernel offers.)
inline pid_t tracedDoor(const DoorRun& run) {
  const std::filesystem::path door = std::filesystem::canonical(YARNSPIN_DOOR_PATH);
  std::string children =
      "/proc/" + std::to_string(run.pid()) + "/task/" + std::to_string(run.pid()) + "/children";
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(children);
    for (pid_t child = 0; in >> child;) {
      std::error_code error;
      auto program =
          std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", error);
      if (!error && program == door) return child;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return -1;
}

// The door's console without strace's notes about the paths it resolved.
inline std::string doorConsole(DoorRun& door) {
  std::string all = door.console();
  std::string kept;
  std::size_t at = 0;
  while (at < all.size()) {
    std::size_t end = all.find('\n', at);
    end = end == std::string::npos ? all.size() : end + 1;
    std::string_view line(all.data() + at, end - at);
    if (!line.starts_with("strace: ")) kept.append(line);
    at = end;
  }
  return kept;
}

// The names of the door's own scratch files in the board directory: every
// hidden file (the copies it makes of story.dat, story.tmp and story.ttl
// before it puts them in place) and an old story.ttl.new. The board itself
// makes no hidden file.
inline std::vector<std::string> leftovers(const Board& board) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(board.dir())) {
    std::string name = entry.path().filename().string();
    if (name.starts_with('.') || name == "story.ttl.new") names.push_back(name);
  }
  return names;
}

}  // namespace yarnspin::testing
