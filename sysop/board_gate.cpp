// SPDX-License-Identifier: MIT
#include "sysop/board_gate.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "base/run_error.h"
#include "files/file_replacement.h"

namespace yarnspin {
namespace {

using std::chrono::minutes;

constexpr int kFailureLimit = 5;
constexpr milliseconds kFailureWindow = minutes(10);
constexpr milliseconds kClosedFor = minutes(10);

// Calendar times as the state file keeps them: milliseconds since 1970.
using Stamp = std::int64_t;

Stamp stampOf(CalendarTime time) {
  return std::chrono::duration_cast<milliseconds>(time.time_since_epoch()).count();
}

// The state file, one entry a line:
//   closed-until STAMP     while the gate is closed
//   next-turn STAMP        when the next refusal may be told
//   failure STAMP NODE     each counted wrong answer of the last ten minutes
struct GateState {
  Stamp closedUntil = 0;
  Stamp nextTurn = 0;
  struct WrongAnswer {
    Stamp at = 0;
    int node = 0;
  };
  std::vector<WrongAnswer> failures;
};

bool parseNumber(std::string_view& rest, std::int64_t& value) {
  while (rest.starts_with(' ')) rest.remove_prefix(1);
  auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (error != std::errc()) return false;
  rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
  return true;
}

// A line that is not understood is left out: a state file cut short by a
// crash counts what it still holds.
GateState parseState(std::string_view text) {
  GateState state;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    std::int64_t first = 0;
    std::int64_t second = 0;
    if (line.starts_with("closed-until ")) {
      line.remove_prefix(13);
      if (parseNumber(line, first)) state.closedUntil = first;
    } else if (line.starts_with("next-turn ")) {
      line.remove_prefix(10);
      if (parseNumber(line, first)) state.nextTurn = first;
    } else if (line.starts_with("failure ")) {
      line.remove_prefix(8);
      if (parseNumber(line, first) && parseNumber(line, second)) {
        state.failures.push_back({first, static_cast<int>(second)});
      }
    }
  }
  return state;
}

std::string stateText(const GateState& state) {
  std::string text = "closed-until " + std::to_string(state.closedUntil) + "\n";
  text += "next-turn " + std::to_string(state.nextTurn) + "\n";
  for (const GateState::WrongAnswer& failure : state.failures) {
    text += "failure " + std::to_string(failure.at) + " " + std::to_string(failure.node) + "\n";
  }
  return text;
}

// "node 3", "nodes 1, 4", with 0 (a start-up that names no node) as "an unknown node".
std::string nodeList(const std::vector<GateState::WrongAnswer>& failures) {
  std::set<int> nodes;
  for (const GateState::WrongAnswer& failure : failures) nodes.insert(failure.node);
  std::string text;
  int named = 0;
  for (int node : nodes) {
    if (node == 0) continue;
    text += (named++ ? ", " : "") + std::to_string(node);
  }
  if (named) text = (named == 1 ? "node " : "nodes ") + text;
  if (nodes.count(0)) text += named ? " and an unknown node" : "an unknown node";
  return text;
}

// A state file holds two lines and at most four wrong answers; one past
// this is damaged, and is refused rather than read.
constexpr std::uint64_t kStateLimit = 64 * 1024;

// The state file, opened and locked: the file that its name names while the
// lock is held (a door that kept the state meanwhile put a new one there),
// created when missing. A symlink in its place is refused, never followed.
Result<std::unique_ptr<File>> lockedStateFile(FileSystem& files) {
  const std::string name(kGateStateFile);
  for (int attempt = 0; attempt < 100; ++attempt) {
    Result<std::unique_ptr<File>> opened = files.open(name, OpenMode::ReadWriteNoFollow);
    if (!opened) return opened.failure();
    if (Result<void> done = (*opened)->lock(LockKind::Exclusive, kLockWaitLimit); !done) {
      return done.failure();
    }
    Result<FileStatus> locked = (*opened)->status();
    if (!locked) return locked.failure();
    Result<std::optional<FileStatus>> named = files.status(name);
    if (!named) return named.failure();
    if (*named && (*named)->identity == locked->identity) return std::move(*opened);
  }
  return RunError(ErrorCode::PermissionDenied,
                  {name, files.fullPath(name), "the file kept being replaced"});
}

// The whole file, which no door changes while its lock is held.
std::string readAll(FileSystem& files, File& file) {
  auto damaged = [&] {
    return RunError(
        ErrorCode::PathFileAccessError,
        {std::string(kGateStateFile), files.fullPath(file.path()),
         "larger than the gate's state can be (" + std::to_string(kStateLimit) + " bytes)"});
  };
  if (file.status().orThrow().size > kStateLimit) throw damaged();
  std::string text;
  std::array<std::uint8_t, 4096> block;
  for (;;) {
    std::size_t got = file.readAt(block, text.size()).orThrow();
    if (got == 0) return text;
    text.append(reinterpret_cast<const char*>(block.data()), got);
    if (text.size() > kStateLimit) throw damaged();  // grown since it was looked at
  }
}

// Puts a file holding `text` in the state file's place, whole and durably:
// a power cut at any moment leaves the old state or the new one. A failure
// names the state file, whichever file of the replacement it met.
Result<void> keepState(FileSystem& files, std::string_view text) {
  const std::string name(kGateStateFile);
  FileReplacement replacement(files, name);
  Result<void> kept = replacement.create();
  if (kept) {
    kept = replacement.file().write(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  if (kept) kept = replacement.commit();
  if (kept) return {};
  ErrorDetail about = kept.failure().detail();
  about.label = name;
  about.subject = files.fullPath(name);
  return RunError(kept.failure().code(), std::move(about));
}

// What a full disk (or quota) gives: the state cannot grow or be made.
bool lackOfRoom(const RunError& failure) {
  return failure.code() == ErrorCode::DiskFull;
}

}  // namespace

BoardGate::Answer BoardGate::answer(bool matches) {
  // Without room for the state the answer counts only for the call, which
  // keeps its own limit; the log says that the board's was not kept.
  auto callOnly = [&](bool admitted, const RunError& failure) {
    log_.show(
        "The board's count of wrong sysop passwords could not be kept, only this call's "
        "own limit holds: " +
        failure.account() + "\r\n");
    return Answer{admitted, milliseconds(0)};
  };
  Result<std::unique_ptr<File>> opened = lockedStateFile(files_);
  if (!opened) {
    if (lackOfRoom(opened.failure())) return callOnly(matches, opened.failure());
    std::move(opened).orThrow();
  }
  File& file = **opened;
  GateState state = parseState(readAll(files_, file));

  const Stamp now = stampOf(clock_.calendarNow());
  // A time further ahead than any the door sets means the calendar was put
  // back (or the file is damaged): it counts from now. No refusal waits more
  // than one turn from now, however many others are waiting.
  state.closedUntil = std::min(state.closedUntil, now + kClosedFor.count());
  state.nextTurn = std::min(state.nextTurn, now + kRefusalTime.count());
  std::erase_if(state.failures, [&](const GateState::WrongAnswer& failure) {
    return failure.at <= now - kFailureWindow.count() || failure.at > now;
  });

  const bool closed = state.closedUntil > now;
  if (!closed) state.closedUntil = 0;
  Answer answer;
  // Told once the state that closes the gate is kept: a gate that could not
  // be closed is not said to be.
  std::string closing;
  if (matches && !closed) {
    state.failures.clear();
    answer.admitted = true;
  } else {
    const Stamp turn = std::max(now, state.nextTurn);
    state.nextTurn = turn + kRefusalTime.count();
    answer.untilTurn = milliseconds(turn - now);
    if (!closed) {
      state.failures.push_back({now, node_});
      if (static_cast<int>(state.failures.size()) >= kFailureLimit) {
        state.closedUntil = now + kClosedFor.count();
        closing = "The sysop password gate is closed for 10 minutes, for every node: " +
                  std::to_string(state.failures.size()) +
                  " wrong passwords within 10 minutes, from " + nodeList(state.failures) + ".\r\n";
        state.failures.clear();
      }
    }
  }

  // The lock is let go only once the new state stands in the name's place.
  Result<void> kept = keepState(files_, stateText(state));
  file.close().ignore("only read: its close changes nothing");
  if (!kept) {
    // A gate found closed stays closed; this answer's count and turn are lost.
    if (lackOfRoom(kept.failure())) return callOnly(answer.admitted, kept.failure());
    kept.orThrow();
  }
  if (!closing.empty()) log_.show(closing);
  return answer;
}

}  // namespace yarnspin
