// SPDX-License-Identifier: MIT
#pragma once

// For unit tests: the host's parts that are not files, in memory.

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/call_end.h"
#include "base/clock.h"
#include "base/command_runner.h"
#include "base/console.h"
#include "base/host_break.h"
#include "base/line_name.h"

namespace yarnspin::test_support {

// What the caller types and what the door sends, on a line in memory. When
// nothing is left to read, the caller counts as gone, which ends a screen
// that waits for a key.
struct Wire {
  std::string sent;
  std::deque<std::uint8_t> typed;
  std::vector<std::string> events;   // "suspend", "resume", "shut"
  std::vector<std::size_t> flushes;  // the size of `sent` at each flush
  std::size_t taken = 0;             // typed bytes the door has received
  // Before the typed byte at each of these counts, a receiveBy's deadline
  // passes with nothing received.
  std::vector<std::size_t> pauses;
  std::vector<Instant> deadlines;  // of each receiveBy
  // Set: the line has seen the caller go (checkPresent throws CallerGone).
  bool hungUp = false;
  // Called at each send, flush, receiveBy, suspend and resume, with its name: lets a
  // test look at the files at the moment the line is used.
  std::function<void(std::string_view)> onUse;

  void type(std::string_view bytes) { typed.insert(typed.end(), bytes.begin(), bytes.end()); }
  // What is typed next comes after a receiveBy's deadline.
  void pause() { pauses.push_back(taken + typed.size()); }
};

// A caller's line on a Wire.
class FakeLine final : public LineDevice {
 public:
  explicit FakeLine(Wire& wire) : wire_(wire) {}
  void send(std::string_view bytes) override {
    used("send");
    wire_.sent.append(bytes);
  }
  void flush() noexcept override {
    used("flush");
    wire_.flushes.push_back(wire_.sent.size());
  }
  std::uint8_t receive() override {
    if (wire_.typed.empty()) throw CallerGone{"nothing more typed"};
    std::uint8_t byte = wire_.typed.front();
    wire_.typed.pop_front();
    ++wire_.taken;
    std::erase(wire_.pauses, wire_.taken - 1);
    return byte;
  }
  std::optional<std::uint8_t> receiveBy(Instant deadline) override {
    wire_.deadlines.push_back(deadline);
    used("receiveBy");
    auto pause = std::find(wire_.pauses.begin(), wire_.pauses.end(), wire_.taken);
    if (wire_.typed.empty() || pause != wire_.pauses.end()) {
      if (pause != wire_.pauses.end()) wire_.pauses.erase(pause);
      return std::nullopt;
    }
    return receive();
  }
  void shut() noexcept override { wire_.events.push_back("shut"); }
  void suspend() noexcept override {
    used("suspend");
    wire_.events.push_back("suspend");
  }
  void resume() noexcept override {
    used("resume");
    wire_.events.push_back("resume");
  }
  void checkPresent() override {
    if (wire_.hungUp) throw CallerGone{"hung up"};
  }
  std::size_t waitingInput() override { return wire_.typed.size(); }
  void discardTypeAhead(std::size_t keep) noexcept override {
    if (wire_.typed.size() > keep) wire_.typed.resize(keep);
    wire_.events.push_back("discard");
  }
  void limitCall(Instant, std::string farewell) override {
    wire_.events.push_back("limit: " + farewell);
  }

 private:
  void used(std::string_view what) const {
    if (wire_.onUse) wire_.onUse(what);
  }
  Wire& wire_;
};

// Opens every line on one Wire, and records what was asked for.
class FakeLineOpener final : public LineOpener {
 public:
  explicit FakeLineOpener(Wire& wire) : wire_(wire) {}
  std::unique_ptr<LineDevice> open(const LineName& name, const LineSettings& settings,
                                   std::string_view) override {
    opened.push_back(name);
    lastSettings = settings;
    return std::make_unique<FakeLine>(wire_);
  }
  std::vector<LineName> opened;
  LineSettings lastSettings;

 private:
  Wire& wire_;
};

// The console's lines, collected.
class RecordingConsole final : public Console {
 public:
  void show(std::string_view text) override { shown.append(text); }
  void clearScreen() override { ++clears; }
  bool interactive() const override { return false; }
  void discardTypeAhead() override {}
  void waitForKey() override {}
  void setNode(int number) override { node = number; }

  std::string shown;
  int clears = 0;
  int node = 0;
};

// A break that comes only when a test asks for it.
class ManualBreak final : public BreakWatch {
 public:
  void check() override {
    if (breaks > 0) throw HostBreak{};
  }
  bool stopAtOnce() const noexcept override { return breaks > 1; }
  int breaks = 0;
};

// The end of a call as a test sets it: the operator's break, or the caller
// gone for `gone`.
class ManualCallEnd final : public CallEnd {
 public:
  void check() override {
    if (breaks) throw HostBreak{};
    if (gone) throw CallerGone{*gone};
  }
  bool breaks = false;
  std::optional<std::string> gone;
};

// Records each command, and the path of the file whose lock it was given
// ("" for none); `effect`, when set, runs in its place (a copy the test
// makes on its files, an interpreter that cannot start).
class RecordingCommands final : public CommandRunner {
 public:
  CommandResult run(std::string_view command, File* heldLock) override {
    commands.emplace_back(command);
    heldLocks.push_back(heldLock ? heldLock->path() : "");
    if (effect) return effect(command);
    return {};
  }
  std::vector<std::string> commands;
  std::vector<std::string> heldLocks;
  std::function<CommandResult(std::string_view)> effect;
};

// A clock that moves only when somebody waits or sleeps: a wait returns at
// once at its deadline.
class VirtualClock final : public Clock {
 public:
  Instant now() override { return now_; }
  void wait([[maybe_unused]] Mutex& mutex, CondVar&, std::optional<Instant> deadline) override
      REQUIRES(mutex) {
    if (deadline && *deadline > now_) now_ = *deadline;
  }
  void sleepFor(milliseconds length) override { now_ += length; }

 private:
  Instant now_{};
};

}  // namespace yarnspin::test_support
