// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/console.h"
#include "base/file_system.h"

namespace yarnspin {

// The board's count of wrong sysop passwords, in the board's directory.
inline constexpr std::string_view kGateStateFile = "sysop-gate.dat";

// The sysop password's limit for the whole board: every door of the board,
// on every node and in every run, counts the wrong answers in
// kGateStateFile, under its lock. Five wrong answers within ten minutes
// close the gate for ten minutes, and while it is closed every answer, the
// right one too, is refused. Refusals are spaced: each waits for the turn of
// the one told before it on the board, but never more than one turn
// (kRefusalTime) from now. Deleting the file opens the gate. The file is
// never opened through a symlink, and each new state takes the old one's
// place whole and durably.
class BoardGate {
 public:
  // `node` is the BBS node of this run (0 when start-up does not know it);
  // `log` is where the closing of the gate is told, and a count that could
  // not be kept.
  BoardGate(FileSystem& files, Clock& clock, Console& log, int node)
      : files_(files), clock_(clock), log_(log), node_(node) {}

  struct Answer {
    bool admitted = false;
    // For a refusal: how long from now until its turn, when it is told (at
    // most kRefusalTime); the turn lasts kRefusalTime.
    milliseconds untilTurn{0};
  };
  static constexpr milliseconds kRefusalTime{2000};

  // Takes one answer, `matches` telling whether it was the password: admitted
  // when it matches and the gate is open (which clears the count); otherwise
  // refused, counted (unless the gate was already closed) and given a turn.
  // The state is kept durably before this returns, so a caller who hangs up
  // while waiting has been counted, and a closing is told only once a power
  // cut would keep it; no lock is held once it returns. Without room on the
  // disk for the state, the answer is decided by the state as it was read
  // (admitted only at an open gate) but counts only for the call, with no
  // turn, and `log` says so. Throws RunError when the state file cannot be
  // read or written otherwise, or is damaged (a symlink, a file larger than
  // any state): the answer is then neither admitted nor counted.
  Answer answer(bool matches);

 private:
  FileSystem& files_;
  Clock& clock_;
  Console& log_;
  int node_;
};

}  // namespace yarnspin
