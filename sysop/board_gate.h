// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/console.h"
#include "base/file_system.h"

namespace yarnspin {

// The board's state file of the sysop password gate, in the door's directory.
inline constexpr std::string_view kGateStateFile = "sysop-gate.dat";

// The sysop password's limit for the whole board: every door of the board,
// on every node and in every run, counts the wrong answers in
// kGateStateFile, under its lock. Five wrong answers within ten minutes
// close the gate for ten minutes, and while it is closed every answer, the
// right one too, is refused. Refusals are spaced: across the board the door
// gives at most one every two seconds, each in its turn. Deleting the file
// opens the gate.
class BoardGate {
 public:
  // `node` is the BBS node of this run (0 when start-up does not know it);
  // `log` is where the closing of the gate is told.
  BoardGate(FileSystem& files, Clock& clock, Console& log, int node)
      : files_(files), clock_(clock), log_(log), node_(node) {}

  struct Answer {
    bool admitted = false;
    // For a refusal: how long from now until its turn, when it is told;
    // the turn lasts kRefusalTime, during which no other refusal is told.
    milliseconds untilTurn{0};
  };
  static constexpr milliseconds kRefusalTime{2000};

  // Takes one answer, `matches` telling whether it was the password: admitted
  // when it matches and the gate is open (which clears the count); otherwise
  // refused, counted (unless the gate was already closed) and given a turn.
  // The state is written before this returns, so a caller who hangs up while
  // waiting has been counted; no lock is held once it returns. Throws
  // RunError when the state file cannot be read or written (the answer is
  // then neither admitted nor counted).
  Answer answer(bool matches);

 private:
  FileSystem& files_;
  Clock& clock_;
  Console& log_;
  int node_;
};

}  // namespace yarnspin
