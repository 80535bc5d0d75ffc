// SPDX-License-Identifier: MIT
#pragma once

#include <optional>

#include "base/run_error.h"

namespace yarnspin {

// Takes the first error of a run and sends the caller back to the main menu;
// after that it is spent and every later error ends the run. It keeps the
// error it took, for the report at the end of the run.
class ErrorTrap {
 public:
  // Arms the trap. Installing it again while armed, or once spent, changes nothing.
  void install() {
    if (state_ == State::NotInstalled) state_ = State::Armed;
  }

  // True when the trap was armed and has now taken `error`.
  bool take(const RunError& error) {
    if (state_ != State::Armed) return false;
    state_ = State::Spent;
    taken_ = error;
    return true;
  }

  bool armed() const { return state_ == State::Armed; }

  // The error the trap took, if it took one.
  const std::optional<RunError>& taken() const { return taken_; }

 private:
  enum class State { NotInstalled, Armed, Spent };
  State state_ = State::NotInstalled;
  std::optional<RunError> taken_;
};

}  // namespace yarnspin
