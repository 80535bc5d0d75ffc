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

// The whole file, read without moving its position, so that the state
// written back starts at its first byte.
std::string readAll(File& file) {
  std::string text;
  std::array<std::uint8_t, 4096> block;
  for (;;) {
    Result<std::size_t> got = file.readAt(block, text.size());
    if (!got) throw got.failure();
    if (*got == 0) return text;
    text.append(reinterpret_cast<const char*>(block.data()), *got);
  }
}

}  // namespace

BoardGate::Answer BoardGate::answer(bool matches) {
  Result<std::unique_ptr<File>> opened =
      files_.open(std::string(kGateStateFile), OpenMode::ReadWrite);
  if (!opened) throw opened.failure();
  File& file = **opened;
  raise(file.lock(LockKind::Exclusive, kLockWaitLimit));
  GateState state = parseState(readAll(file));

  const Stamp now = stampOf(clock_.calendarNow());
  // A time further ahead than any the door sets means the calendar was put
  // back: it counts from now.
  const Stamp latest = now + kClosedFor.count();
  state.closedUntil = std::min(state.closedUntil, latest);
  state.nextTurn = std::min(state.nextTurn, latest);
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

  const std::string text = stateText(state);
  raise(file.write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
  raise(file.truncate(text.size()));
  raise(file.close());
  if (!closing.empty()) log_.show(closing);
  return answer;
}

}  // namespace yarnspin
