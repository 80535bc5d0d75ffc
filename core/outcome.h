#pragma once

#include <optional>
#include <string>
#include <utility>

namespace yarnspin {

// What a start-up step gives: a value, or the one line that says why there
// is none. The line has no line end; the caller reports it.
template <class T>
class Outcome {
 public:
  Outcome(T value) : value_(std::move(value)) {}
  static Outcome failure(std::string text) { return Outcome(std::move(text), 0); }

  bool ok() const noexcept { return value_.has_value(); }
  // Requires ok().
  const T& value() const { return *value_; }
  // Empty when ok().
  const std::string& error() const noexcept { return error_; }

 private:
  Outcome(std::string text, int) : error_(std::move(text)) {}

  std::optional<T> value_;
  std::string error_;
};

}  // namespace yarnspin
