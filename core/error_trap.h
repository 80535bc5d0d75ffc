#pragma once

namespace yarnspin {

// Takes the first error of a run and sends the caller back to the main menu;
// after that it is spent and every later error ends the run.
class ErrorTrap {
 public:
  // Arms the trap. Installing it again while armed, or once spent, changes nothing.
  void install() {
    if (state_ == State::NotInstalled) state_ = State::Armed;
  }

  // True when the trap was armed and has now taken the error.
  bool take() {
    if (state_ != State::Armed) return false;
    state_ = State::Spent;
    return true;
  }

  bool armed() const { return state_ == State::Armed; }

 private:
  enum class State { NotInstalled, Armed, Spent };
  State state_ = State::NotInstalled;
};

}  // namespace yarnspin
