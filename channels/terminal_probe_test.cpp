// SPDX-License-Identifier: MIT
// The question to the caller's terminal: the answers taken out of what the
// caller types, byte by byte and on the caller's line, what the terminal
// shows, and how long the door waits for it.
#include "channels/terminal_probe.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "channels/caller_line.h"
#include "testing/terminal_line.h"

namespace yarnspin {
namespace {

using namespace std::chrono_literals;
using test_support::TerminalLine;
using test_support::VirtualClock;

TEST(CursorAnswerReader, TakesOutTheAnswersAndPassesEveryOtherByteInOrder) {
  struct Case {
    const char* name;
    std::string typed;
    std::string passed;
    std::vector<CursorPosition> answers;
  };
  const Case cases[] = {
      {"Answer", "\x1b[1;1R", "", {{1, 1}}},
      {"LongestNumbers", "\x1b[12345;00080R", "", {{12345, 80}}},
      {"KeysBeforeBetweenAndAfter", "ab\x1b[1;1Rc\x1b[1;3Rd", "abcd", {{1, 1}, {1, 3}}},
      {"Arrow", "\x1b[A", "\x1b[A", {}},
      {"ModifiedArrow", "\x1b[1;5A", "\x1b[1;5A", {}},
      {"NoRow", "\x1b[;1R", "\x1b[;1R", {}},
      {"NoColumn", "\x1b[1;R", "\x1b[1;R", {}},
      {"OneNumber", "\x1b[3R", "\x1b[3R", {}},
      {"TooManyDigits", "\x1b[123456;1R", "\x1b[123456;1R", {}},
      {"EscapeThenLetter", "\x1bx", "\x1bx", {}},
      // A byte that breaks an answer off may begin the next one.
      {"EscapeBeforeAnAnswer", "\x1b\x1b[2;3R", "\x1b", {{2, 3}}},
      {"BrokenOffByAnAnswer", "\x1b[1\x1b[1;2R", "\x1b[1", {{1, 2}}},
      {"HighBytesAndControls", "\xC3\xA4\r\x1b[1;2R\n", "\xC3\xA4\r\n", {{1, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CursorAnswerReader reader;
    std::string passed;
    std::vector<CursorPosition> answers;
    for (char byte : c.typed) {
      CursorAnswerReader::Step step = reader.take(static_cast<std::uint8_t>(byte));
      passed += step.passed;
      if (step.answer) answers.push_back(*step.answer);
    }
    EXPECT_EQ(reader.held(), 0u);
    EXPECT_EQ(passed, c.passed);
    EXPECT_EQ(answers, c.answers);
  }
}

TEST(CursorAnswerReader, AnAnswerGivenUpIsItsBytes) {
  CursorAnswerReader reader;
  for (char byte : std::string("\x1b[24;")) {
    EXPECT_EQ(reader.take(static_cast<std::uint8_t>(byte)).passed, "");
  }
  EXPECT_EQ(reader.held(), 5u);
  EXPECT_EQ(reader.expire(), "\x1b[24;");
  // Afresh: the rest of it is keys.
  EXPECT_EQ(reader.take('8').passed, "8");
  EXPECT_EQ(reader.take('R').passed, "R");
}

TEST(ProbeAnswers, OneColumnOnTheSameRowIsUtf8) {
  EXPECT_EQ(judgeProbeAnswers({1, 1}, {1, 2}), TerminalFound::Utf8);
  EXPECT_EQ(judgeProbeAnswers({7, 40}, {7, 41}), TerminalFound::Utf8);
  EXPECT_EQ(judgeProbeAnswers({1, 1}, {1, 3}), TerminalFound::Cp437);
  EXPECT_EQ(judgeProbeAnswers({1, 1}, {1, 1}), TerminalFound::Cp437);
  EXPECT_EQ(judgeProbeAnswers({1, 80}, {2, 1}), TerminalFound::Cp437);
}

Instant at(milliseconds offset) {
  return Instant{} + offset;
}

// A caller's line on a terminal model, with the clock at 0 and the folding
// of --charset auto.
struct ProbedLine {
  ProbedLine(TerminalLine::Shows shows, TerminalLine::Answers answers) {
    auto device = std::make_unique<TerminalLine>(clock, shows, answers);
    terminal = device.get();
    line = std::make_unique<CallerLine>(1, "COM1", std::move(device));
    line->useCharset(CallerCharset::Auto, clock);
  }
  // The next `count` bytes a screen reads.
  std::string read(std::size_t count) {
    std::string bytes;
    while (bytes.size() < count) bytes.push_back(static_cast<char>(line->readKey()));
    return bytes;
  }
  VirtualClock clock;
  TerminalLine* terminal = nullptr;
  std::unique_ptr<CallerLine> line;
};

// What each terminal gets, how long the door waits for it (one round trip,
// or 300 ms when nothing answers in time), and what the screens read after:
// the caller's keys, typed before, between, after or instead of the answers,
// in their order, and never an answer, late or split.
TEST(CallerLineProbe, FindsWhatTheTerminalShowsAndKeepsTheKeysTypedMeanwhile) {
  using Shows = TerminalLine::Shows;
  struct Typed {
    milliseconds at;
    std::string keys;
  };
  struct Case {
    const char* name;
    Shows shows;
    TerminalLine::Answers answers;
    std::vector<Typed> typed;
    TerminalFound found;
    milliseconds waited;
    std::string read;
  };
  const Case cases[] = {
      {"Utf8", Shows::Utf8, {}, {{100ms, "B"}}, TerminalFound::Utf8, 40ms, "B"},
      {"Cp437", Shows::Cp437, {}, {{100ms, "B"}}, TerminalFound::Cp437, 40ms, "B"},
      // Each of the twelve bytes of the two answers in a read of its own.
      {"SplitAtEveryByte",
       Shows::Utf8,
       {.pieces = 12, .apart = 20ms},
       {{1s, "B"}},
       TerminalFound::Utf8,
       260ms,
       "B"},
      {"KeysAroundTheAnswers",
       Shows::Cp437,
       {.pieces = 2, .apart = 20ms},
       {{10ms, "a"}, {50ms, "b"}, {70ms, "c"}},
       TerminalFound::Cp437,
       60ms,
       "abc"},
      // Folded as a UTF-8 caller's letters are (ü is CP437 0x81); an arrow's
      // keys, which start as an answer does, pass at once.
      {"NoAnswer",
       Shows::Utf8,
       {.given = false},
       {{100ms, "\xC3\xBC"}, {150ms, "\x1b[A"}},
       TerminalFound::NoAnswer,
       300ms,
       "\x81\x1b[A"},
      {"LateAnswers",
       Shows::Utf8,
       {.after = 400ms},
       {{350ms, "x"}, {2s, "y"}},
       TerminalFound::NoAnswer,
       300ms,
       "xy"},
      {"LateAndSplit",
       Shows::Utf8,
       {.after = 250ms, .pieces = 4, .apart = 30ms},
       {{1s, "y"}},
       TerminalFound::NoAnswer,
       300ms,
       "y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProbedLine probed(c.shows, c.answers);
    for (const Typed& typed : c.typed) probed.terminal->typeAt(at(typed.at), typed.keys);
    EXPECT_EQ(probed.line->probeTerminal(), c.found);
    EXPECT_EQ(probed.clock.now(), at(c.waited));
    ASSERT_EQ(probed.terminal->sends().size(), 1u);
    EXPECT_EQ(probed.terminal->sent(), kTerminalProbe);
    EXPECT_EQ(probed.read(c.read.size()), c.read);
    EXPECT_EQ(probed.terminal->waitingInput(), 0u) << "bytes left unread";
  }
}

// A letter whose bytes come on either side of the answers is one letter,
// also once the line takes the caller as UTF-8.
TEST(CallerLineProbe, ALetterTypedAcrossTheAnswersStaysOneLetter) {
  ProbedLine probed(TerminalLine::Shows::Utf8, {});
  probed.terminal->typeAt(at(30ms), "\xC3");
  probed.terminal->typeAt(at(45ms), "\xA4");
  EXPECT_EQ(probed.line->probeTerminal(), TerminalFound::Utf8);
  probed.line->useCharset(CallerCharset::Utf8, probed.clock);
  EXPECT_EQ(probed.read(1), "\x84");
}

// Late answers are looked for only until kLateAnswerWatch has passed: then
// the bytes are the caller's. A key that starts as an answer (ESC alone)
// waits kAnswerRestWait for the rest meanwhile.
TEST(CallerLineProbe, LooksForLateAnswersOnlyForAWhile) {
  ProbedLine probed(TerminalLine::Shows::Utf8, {.given = false});
  probed.terminal->typeAt(at(1s), "\x1b");
  probed.terminal->typeAt(at(6s), "\x1b[1;1R");
  EXPECT_EQ(probed.line->probeTerminal(), TerminalFound::NoAnswer);
  EXPECT_EQ(probed.read(1), "\x1b");
  EXPECT_EQ(probed.clock.now(), at(1s) + CallerLine::kAnswerRestWait);
  EXPECT_EQ(probed.read(6), "\x1b[1;1R");
  static_assert(CallerLine::kLateAnswerWatch < 6s);
}

// A wait that drops what the caller types (a refused password's) still takes
// a late answer out whole, so that none of it is read afterwards.
TEST(CallerLineProbe, AnAnswerThatAWaitDropsInPartIsDroppedWhole) {
  ProbedLine probed(TerminalLine::Shows::Utf8, {.given = false});
  EXPECT_EQ(probed.line->probeTerminal(), TerminalFound::NoAnswer);
  probed.terminal->typeAt(at(1s), "\x1b[1;");
  probed.terminal->typeAt(at(1100ms), "1R\x1b[1;2R");
  probed.terminal->typeAt(at(3s), "k");
  std::size_t keep = 4;
  probed.line->waitTakingInput(probed.clock, at(2s), keep);
  EXPECT_EQ(probed.read(1), "k");
}

}  // namespace
}  // namespace yarnspin
