// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "base/run_error.h"

namespace yarnspin {

// What a call of the host gives back: a value, or the door's error for why
// there is none. A caller on the door's error path raises the error with
// orThrow; one that reports failures itself (the command interpreter) looks
// at failure().
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}
  Result(RunError failure) : state_(std::move(failure)) {}

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  // Requires ok().
  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  T& operator*() { return value(); }
  T* operator->() { return &value(); }

  // Requires !ok().
  const RunError& failure() const { return std::get<1>(state_); }

  // The value; raises the failure when there is none.
  T orThrow() && {
    if (!ok()) throw std::get<1>(std::move(state_));
    return std::get<0>(std::move(state_));
  }

 private:
  std::variant<T, RunError> state_;
};

// What a call that gives back nothing gives: success, or the door's error for
// why it failed. As with Result<T>, `if (!result)` means it failed, and a
// caller on the door's error path raises the error with orThrow. A caller
// that drops a failure on purpose says why with ignore().
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(RunError failure) : failure_(std::move(failure)) {}

  bool ok() const noexcept { return !failure_.has_value(); }
  explicit operator bool() const noexcept { return ok(); }

  // Requires !ok().
  const RunError& failure() const { return *failure_; }

  // Raises the failure when there is one.
  void orThrow() const {
    if (failure_) throw *failure_;
  }

  // Drops the result: `why` says why a failure changes nothing here.
  void ignore([[maybe_unused]] std::string_view why) const noexcept {}

 private:
  std::optional<RunError> failure_;
};

}  // namespace yarnspin
