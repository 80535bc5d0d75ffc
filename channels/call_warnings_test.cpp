// SPDX-License-Identifier: MIT
// The warnings before the door ends a call: when each is due, how a read on
// the caller's line gives them while it waits, and what the display idioms
// have them put back.
#include "channels/call_warnings.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/line_device.h"
#include "channels/caller_line.h"
#include "channels/display.h"
#include "testing/door_fixture.h"
#include "testing/terminal_line.h"

namespace yarnspin {
namespace {

using namespace std::chrono_literals;
using std::chrono::seconds;
using test_support::TerminalLine;
using test_support::VirtualClock;

Instant at(milliseconds offset) {
  return Instant{} + offset;
}

constexpr std::string_view kGone = "(the line drops)";

struct Given {
  milliseconds at;
  std::string_view what;  // a warning's line, or kGone
  bool operator==(const Given&) const = default;
  friend void PrintTo(const Given& given, std::ostream* os) {
    *os << given.at.count() << " ms: " << given.what;
  }
};

// What a call that starts at 0 and lasts `length` gives while the door waits
// for keys that come at `keys`, until the line ends the call (its end, or
// the idle limit) or `horizon` passes.
std::vector<Given> givenIn(std::optional<milliseconds> length, std::vector<milliseconds> keys,
                           milliseconds horizon = 30min) {
  std::optional<Instant> end;
  if (length) end = at(*length);
  CallWarnings warnings(at(0ms), end);
  std::vector<Given> given;
  std::size_t nextKey = 0;
  for (;;) {
    const Instant due = warnings.nextDue();
    if (nextKey < keys.size() && at(keys[nextKey]) <= due) {
      warnings.restartIdle(at(keys[nextKey++]));
      continue;
    }
    if ((end && due >= *end) || due > at(horizon)) break;
    const milliseconds when = std::chrono::duration_cast<milliseconds>(due - at(0ms));
    if (warnings.idleLimitReached(due)) {
      given.push_back({when, kGone});
      break;
    }
    while (std::optional<std::string_view> warning = warnings.takeDue(due)) {
      given.push_back({when, *warning});
    }
  }
  return given;
}

TEST(CallWarnings, EachIsDueOnceAtItsMomentAndNoneCloserThanItAtTheStart) {
  struct Case {
    const char* name;
    std::optional<milliseconds> length;
    std::vector<milliseconds> keys;
    std::vector<Given> given;
  };
  const Case cases[] = {
      {"TenMinutes", 10min, {3min, 6min, 8min}, {{5min, kFiveMinutesLeft}, {9min, kOneMinuteLeft}}},
      // A limit just as far as its warning is warned of at once.
      {"FiveMinutes", 5min, {3min}, {{0min, kFiveMinutesLeft}, {4min, kOneMinuteLeft}}},
      {"TwoMinutes", 2min, {}, {{1min, kOneMinuteLeft}}},
      {"NinetySeconds", 90s, {}, {{30s, kOneMinuteLeft}}},
      {"OneMinute", 1min, {}, {{0min, kOneMinuteLeft}}},
      {"FiftySeconds", 50s, {}, {}},
      {"NoneLeft", 0min, {}, {}},
      {"NoEndNoKey", std::nullopt, {}, {{4min, kDroppedWithoutKey}, {5min, kGone}}},
      {"AKeyAfterTheIdleWarningKeepsTheCall",
       std::nullopt,
       {270s},
       {{4min, kDroppedWithoutKey}, {510s, kDroppedWithoutKey}, {570s, kGone}}},
      // The idle limit ends the call when the one-minute warning is due.
      {"BothWithoutAKey",
       6min,
       {},
       {{1min, kFiveMinutesLeft}, {4min, kDroppedWithoutKey}, {5min, kGone}}},
      {"BothAtOnce",
       9min,
       {},
       {{4min, kFiveMinutesLeft}, {4min, kDroppedWithoutKey}, {5min, kGone}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(givenIn(c.length, c.keys), c.given);
  }
}

// A door that did not wait for a key when a moment came (a copy program ran)
// tells the caller what is true when it next waits: of the time-left
// warnings whose moments have passed only the latest.
TEST(CallWarnings, OnlyTheLatestOfTheTimeWarningsDueIsGiven) {
  CallWarnings warnings(at(0ms), at(10min));
  warnings.restartIdle(at(9min));
  EXPECT_EQ(warnings.takeDue(at(570s)), kOneMinuteLeft);
  EXPECT_EQ(warnings.takeDue(at(570s)), std::nullopt);
  EXPECT_EQ(warnings.nextDue(), at(13min));
}

// A caller's line with host mode's warnings on, as start-up sets them, for a
// call from 0 to `callEnd`.
struct WarnedLine {
  WarnedLine(std::optional<Instant> callEnd, CallerCharset charset = CallerCharset::Either) {
    auto device = std::make_unique<TerminalLine>(clock, TerminalLine::Shows::Cp437,
                                                 TerminalLine::Answers{.given = false});
    terminal = device.get();
    line = std::make_unique<CallerLine>(1, "COM1", std::move(device));
    line->useCharset(charset, clock);
    line->warnBeforeTheEnd(clock, clock.now(), callEnd);
  }
  VirtualClock clock;
  TerminalLine* terminal = nullptr;
  std::unique_ptr<CallerLine> line;
};

// Each warning is sent while a read waits, at its moment, in one write of its
// own: a line break, its line, a line break and the redraw, which goes in
// the caller's charset as the screens' bytes do.
TEST(CallerLineWarnings, AReadThatWaitsGivesEachWarningInOneWriteWithTheRedraw) {
  struct Case {
    const char* name;
    CallerCharset charset;
    std::string redrawn;  // of "caf\x82 " (CP437 for "café ")
  };
  const Case cases[] = {
      {"Cp437", CallerCharset::Either, "caf\x82 "},
      {"Utf8", CallerCharset::Utf8, "caf\xC3\xA9 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WarnedLine warned(at(10min), c.charset);
    warned.line->setRedraw("caf\x82 ");
    warned.terminal->typeAt(at(3min), "a");
    warned.terminal->typeAt(at(6min), "b");
    warned.terminal->typeAt(at(570s), "c");
    std::string read;
    for (int i = 0; i < 3; ++i) read.push_back(static_cast<char>(warned.line->readKey()));
    EXPECT_EQ(read, "abc");
    const std::vector<TerminalLine::Sent>& sends = warned.terminal->sends();
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ(sends[0].at, at(5min));
    EXPECT_EQ(sends[0].bytes, "\r\nYou have 5 minutes left for this call.\r\n" + c.redrawn);
    EXPECT_EQ(sends[1].at, at(9min));
    EXPECT_EQ(sends[1].bytes, "\r\nYou have 1 minute left for this call.\r\n" + c.redrawn);
  }
}

// The idle limit counts from the start of each read's wait, or its last key:
// a minute before it the caller is warned, a key keeps the call, and without
// one the call ends as the line would end it.
TEST(CallerLineWarnings, AMinuteWithoutAKeyIsWarnedOfAndTheLimitStillEndsTheCall) {
  WarnedLine warned(std::nullopt);
  warned.line->setRedraw("Enter Choice\n\r");
  const std::string warning =
      "\r\nThe line will be dropped in 1 minute without a key.\r\nEnter Choice\n\r";
  warned.terminal->typeAt(at(270s), "a");
  EXPECT_EQ(warned.line->readKey(), 'a');
  EXPECT_EQ(warned.clock.now(), at(270s));
  warned.clock.sleepFor(10min);  // the door busy between two reads
  try {
    warned.line->readKey();
    ADD_FAILURE() << "the call goes on";
  } catch (const CallerGone& gone) {
    EXPECT_EQ(gone.reason, kNothingTyped);
  }
  EXPECT_EQ(warned.clock.now(), at(870s + kIdleLimit));
  const std::vector<TerminalLine::Sent>& sends = warned.terminal->sends();
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(sends[0].at, at(4min));
  EXPECT_EQ(sends[0].bytes, warning);
  EXPECT_EQ(sends[1].at, at(870s + 4min));
  EXPECT_EQ(sends[1].bytes, warning);
}

// Two warnings due at once go as two writes, each handed to the device at
// once; the idle limit ends the call before the call's own end.
TEST(CallerLineWarnings, WarningsDueAtOnceAreWritesOfTheirOwn) {
  WarnedLine warned(at(9min));
  try {
    warned.line->readKey();
    ADD_FAILURE() << "the call goes on";
  } catch (const CallerGone& gone) {
    EXPECT_EQ(gone.reason, kNothingTyped);
  }
  EXPECT_EQ(warned.clock.now(), at(kIdleLimit));
  const std::vector<TerminalLine::Sent>& sends = warned.terminal->sends();
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(sends[0].at, at(4min));
  EXPECT_EQ(sends[0].bytes, "\r\nYou have 5 minutes left for this call.\r\n");
  EXPECT_EQ(sends[1].at, at(4min));
  EXPECT_EQ(sends[1].bytes, "\r\nThe line will be dropped in 1 minute without a key.\r\n");
  EXPECT_EQ(warned.terminal->flushes(), (std::vector<std::size_t>{1, 2}));
}

// What each idiom that waits for a key has a warning put back: its prompt
// as it sent it. A redraw set around another comes back after it.
TEST(WarningRedraw, EachPromptIsPutBackAsItWasSent) {
  using test_support::WarnedDoor;
  struct Case {
    const char* name;
    std::function<void(ChannelTable&)> wait;
    std::vector<milliseconds> keys;  // one each
    std::string redraw;
  };
  const Case cases[] = {
      {"ShowPromptKey",
       [](ChannelTable& c) { showPromptKey(c, "Enter Choice"); },
       {20s},
       "Enter Choice\n\r"},
      {"PrintPromptKey",
       [](ChannelTable& c) { printPromptKey(c, "Satisfied? (Y/N)"); },
       {20s},
       "Satisfied? (Y/N)\r"},
      {"KeyPause", [](ChannelTable& c) { keyPause(c); }, {20s}, "Hit any key to continue.\r"},
      {"AfterAKeyPauseInside",
       [](ChannelTable& c) {
         WarningRedraw typed(c, "half");
         typed.append(" a line");
         keyPause(c);
         readKey(c);
       },
       {1s, 20s},
       "half a line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WarnedDoor door;
    for (milliseconds key : c.keys) door.typeAt(key, "k");
    c.wait(door.channels);
    EXPECT_EQ(door.sentAtTheWarning(), WarnedDoor::oneMinuteWarning(c.redraw));
    EXPECT_EQ(door.channels.callerLine()->redraw(), "");
  }
}

}  // namespace
}  // namespace yarnspin
