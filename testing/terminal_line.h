// SPDX-License-Identifier: MIT
#pragma once

// For unit tests: a caller's terminal on a line in memory, which answers the
// door's question where its cursor is (ESC [ 6 n), on a clock that moves
// only when the door waits.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/line_device.h"
#include "base/line_name.h"
#include "testing/fake_host.h"

namespace yarnspin::test_support {

// The terminal keeps its cursor as an 80-column screen does: ESC [ row ; col H
// (home without numbers) moves it, a carriage return takes it to column 1, a
// line feed one row down, and each character it draws one column on; other
// escape sequences and control bytes draw nothing. A UTF-8 terminal draws
// one character for a whole sequence, a CP437 one a character for each byte.
// Its answer to ESC [ 6 n comes `answerAfter` later, in `answerPieces` parts
// `piecesApart` apart, or never. What the caller types arrives at the times
// given. A wait for a byte moves the clock to the byte's arrival, or to the
// wait's deadline when none arrives before it (a byte that has arrived is
// taken whatever the deadline); a wait without a deadline for a byte that
// will never come is the caller gone (CallerGone).
class TerminalLine final : public LineDevice {
 public:
  enum class Shows { Utf8, Cp437 };
  struct Answers {
    bool given = true;
    milliseconds after{40};
    std::size_t pieces = 1;
    milliseconds apart{10};
  };
  struct Sent {
    Instant at;
    std::string bytes;
  };

  TerminalLine(VirtualClock& clock, Shows shows, Answers answers)
      : clock_(clock), shows_(shows), answers_(answers) {}

  // `keys` arrive at `at`, after whatever arrives no later.
  void typeAt(Instant at, std::string_view keys) {
    for (char key : keys) arrive(at, static_cast<std::uint8_t>(key));
  }

  // Every send, with the time it was made.
  const std::vector<Sent>& sends() const { return sends_; }
  std::string sent() const {
    std::string all;
    for (const Sent& s : sends_) all += s.bytes;
    return all;
  }

  void send(std::string_view bytes) override {
    sends_.push_back({clock_.now(), std::string(bytes)});
    answered_.clear();
    for (char c : bytes) draw(static_cast<std::uint8_t>(c));
    if (!answered_.empty()) scheduleAnswers();
  }
  std::uint8_t receive() override {
    if (arrivals_.empty()) throw CallerGone{"nothing more typed"};
    return takeFirst();
  }
  std::optional<std::uint8_t> receiveBy(Instant deadline) override {
    if (arrivals_.empty() || arrivals_.front().at > std::max(deadline, clock_.now())) {
      moveTo(deadline);
      return std::nullopt;
    }
    return takeFirst();
  }
  void shut() noexcept override {}
  void suspend() noexcept override {}
  void resume() noexcept override {}
  std::size_t waitingInput() override {
    return static_cast<std::size_t>(
        std::count_if(arrivals_.begin(), arrivals_.end(),
                      [&](const Arrival& a) { return a.at <= clock_.now(); }));
  }
  void discardTypeAhead(std::size_t keep) noexcept override {
    std::size_t waiting = waitingInput();
    if (waiting > keep) arrivals_.erase(arrivals_.begin() + keep, arrivals_.begin() + waiting);
  }
  void limitCall(Instant, std::string) override {}

 private:
  struct Arrival {
    Instant at;
    std::uint8_t byte;
  };

  void arrive(Instant at, std::uint8_t byte) {
    auto after = std::upper_bound(arrivals_.begin(), arrivals_.end(), at,
                                  [](Instant t, const Arrival& a) { return t < a.at; });
    arrivals_.insert(after, {at, byte});
  }
  void moveTo(Instant at) {
    if (at > clock_.now())
      clock_.sleepFor(std::chrono::duration_cast<milliseconds>(at - clock_.now()));
  }
  std::uint8_t takeFirst() {
    moveTo(arrivals_.front().at);
    std::uint8_t byte = arrivals_.front().byte;
    arrivals_.pop_front();
    return byte;
  }

  // One byte of the door's, as the terminal takes it.
  void draw(std::uint8_t byte) {
    if (!sequence_.empty()) {
      sequence_.push_back(static_cast<char>(byte));
      if (sequence_.size() == 2 && byte != '[') {
        sequence_.clear();
      } else if (sequence_.size() > 2 && byte >= 0x40 && byte <= 0x7E) {
        act(sequence_.substr(2, sequence_.size() - 3), static_cast<char>(byte));
        sequence_.clear();
      }
      return;
    }
    if (byte == 27) {
      sequence_.push_back(static_cast<char>(byte));
    } else if (byte == '\r') {
      column_ = 1;
    } else if (byte == '\n') {
      ++row_;
    } else if (byte >= 32 && byte != 127) {
      bool continuation = shows_ == Shows::Utf8 && byte >= 0x80 && byte <= 0xBF;
      if (!continuation) column_ = std::min(column_ + 1, 80);
    }
  }

  // A control sequence ESC [ parameters final.
  void act(const std::string& parameters, char final) {
    if (final == 'H') {
      std::size_t semicolon = parameters.find(';');
      row_ = parameters.empty() ? 1 : std::stoi(parameters.substr(0, semicolon));
      column_ = semicolon == std::string::npos ? 1 : std::stoi(parameters.substr(semicolon + 1));
    } else if (final == 'n' && parameters == "6" && answers_.given) {
      answered_ += "\x1b[" + std::to_string(row_) + ";" + std::to_string(column_) + "R";
    }
  }

  // What the terminal answers to one write, in its pieces, from
  // `answers_.after` on.
  void scheduleAnswers() {
    const Instant first = clock_.now() + answers_.after;
    const std::size_t pieces = std::max<std::size_t>(1, answers_.pieces);
    for (std::size_t i = 0; i < answered_.size(); ++i) {
      auto piece =
          static_cast<milliseconds::rep>(std::min(pieces - 1, i * pieces / answered_.size()));
      arrive(first + answers_.apart * piece, static_cast<std::uint8_t>(answered_[i]));
    }
  }

  VirtualClock& clock_;
  Shows shows_;
  Answers answers_;
  std::vector<Sent> sends_;
  std::deque<Arrival> arrivals_;
  std::string sequence_;
  int row_ = 1;
  int column_ = 1;
  std::string answered_;  // to the write being taken
};

// Opens every line as a TerminalLine, which the test can then look at.
class TerminalLineOpener final : public LineOpener {
 public:
  TerminalLineOpener(VirtualClock& clock, TerminalLine::Shows shows, TerminalLine::Answers answers)
      : clock_(clock), shows_(shows), answers_(answers) {}
  std::unique_ptr<LineDevice> open(const LineName&, const LineSettings&,
                                   std::string_view) override {
    auto line = std::make_unique<TerminalLine>(clock_, shows_, answers_);
    opened = line.get();
    return line;
  }
  TerminalLine* opened = nullptr;

 private:
  VirtualClock& clock_;
  TerminalLine::Shows shows_;
  TerminalLine::Answers answers_;
};

}  // namespace yarnspin::test_support
