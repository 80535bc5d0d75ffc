// SPDX-License-Identifier: MIT
// Host mode's --charset auto: before the title screen the door asks the
// caller's terminal where its cursor is, before and after one UTF-8
// character, and takes the caller as UTF-8 or as the default by the answers.
// The test plays terminals that answer as UTF-8 and as CP437 terminals, late,
// split, through telnet and not at all, and a real emulator (libvterm).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/story_test_bytes.h"
#include "tests/support/door_harness.h"
#include "tests/support/sysop_screens.h"

#ifdef YARNSPIN_HAVE_VTERM
#include <vterm.h>
#endif

namespace yarnspin::testing {
namespace {

// The cursor homed, where is it, U+00E4 in UTF-8, where is it now.
const std::string kProbe = "\x1b[H\x1b[6n\xC3\xA4\x1b[6n";
const std::string kUtf8Answers = "\x1b[1;1R\x1b[1;2R";
const std::string kCp437Answers = "\x1b[1;1R\x1b[1;3R";

DoorOptions probing(const HostBoard& board, bool telnet = false) {
  board.writeNested("node1/door32.sys", door32Sys({}));
  std::vector<std::string> arguments = {"--charset", "auto"};
  if (telnet) arguments.push_back("--telnet");
  arguments.push_back(board.path("node1/door32.sys"));
  return {.carrier = Carrier::UnixSocket, .telnet = telnet, .arguments = arguments, .doorFd = 3};
}

bool logged(const DoorRun& door, std::string_view text) {
  for (const LogLine& line : door.logLines()) {
    if (line.text == text) return true;
  }
  return false;
}

// Sends `pieces` one by one, each taken by the door in a read of its own.
void sendApart(DoorRun& door, const std::vector<std::string>& pieces) {
  for (const std::string& piece : pieces) {
    long sleeps = sleepsOfDoorThread(door.pid());
    door.send(piece);
    ASSERT_TRUE(awaitDoorWaitingAgain(door.pid(), sleeps, Wait::OnTheLine, 10s))
        << doorThreadCall(door.pid());
  }
}

struct TerminalCase {
  const char* name;
  std::string answers;
  std::string title;  // story.ttl's "Caf\x82" as the caller gets it
  std::string typed;  // "Grüße" as the terminal sends it
  std::string shown;  // and as the door echoes it and the reader shows it
  const char* logged;
  friend void PrintTo(const TerminalCase& c, std::ostream* os) { *os << c.name; }
};

class HostTerminalProbeTest : public ::testing::TestWithParam<TerminalCase> {};

// The mode found decides the title's bytes, the echo and the reader's bytes;
// the story keeps CP437 either way.
TEST_P(HostTerminalProbeTest, TheAnswersChooseWhatTheCallerGets) {
  const TerminalCase& c = GetParam();
  HostBoard board;
  board.write("story.ttl", "Caf\x82\r\n");
  DoorRun door(board, probing(board));
  EXPECT_EQ(printable(door.readUntil(kProbe)), printable(kProbe));
  door.send(c.answers);
  std::string title = hostScreen(mainMenuScreen("Caf\x82"));
  title.replace(title.find("Caf\x82"), 4, c.title);
  ASSERT_EQ(printable(door.readUntil(kChoicePrompt)), printable(title));

  door.send("B");
  EXPECT_EQ(printable(door.readUntil(kRuler)), printable(hostScreen(kEntryStart)));
  door.send(c.typed);
  EXPECT_EQ(printable(door.readUntil(c.shown)), printable(c.shown));
  door.send("\r*");
  door.readUntil(kChoicePrompt);
  door.send("A");
  EXPECT_EQ(printable(door.readUntil(kPause)),
            printable(hostScreen("A\n\r\f\r" + c.shown + "\n\r" + kPause)));
  door.signal(SIGTERM);
  EXPECT_EQ(door.waitExit(), 0);
  EXPECT_EQ(printable(board.read("story.dat")), printable(storyRecord("Ann Lee",
                                                                      "Gr\x81\xE1"
                                                                      "e")));
  EXPECT_TRUE(logged(door, c.logged));
}

INSTANTIATE_TEST_SUITE_P(Terminals, HostTerminalProbeTest,
                         ::testing::Values(
                             // Envy or WWIV with a UTF-8 caller: nobody translates.
                             TerminalCase{"Utf8", kUtf8Answers, "Caf\xC3\xA9",
                                          "Gr\xC3\xBC\xC3\x9F"
                                          "e",
                                          "Gr\xC3\xBC\xC3\x9F"
                                          "e",
                                          "terminal: UTF-8"},
                             // SyncTERM, or a host that translates CP437 for its caller.
                             TerminalCase{"Cp437", kCp437Answers, "Caf\x82",
                                          "Gr\x81\xE1"
                                          "e",
                                          "Gr\x81\xE1"
                                          "e",
                                          "terminal: CP437"}),
                         [](const ::testing::TestParamInfo<TerminalCase>& p) {
                           return std::string(p.param.name);
                         });

// A terminal that never answers costs the door its 300 ms wait and no more;
// a key typed meanwhile is the menu's choice.
TEST(HostTerminalProbe, ATerminalThatDoesNotAnswerGetsTheTitleSoon) {
  HostBoard board;
  DoorRun door(board, probing(board));
  door.readUntil(kProbe);
  const auto asked = std::chrono::steady_clock::now();
  door.send("B");
  EXPECT_EQ(printable(door.readUntil(kChoicePrompt)),
            printable(hostScreen(mainMenuScreen("Test Story"))));
  // A generous bound: the door's own wait is 300 ms, and its look-out for
  // late answers (5 s) must not hold the title back.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 3s);
  EXPECT_EQ(printable(door.readUntil(kRuler)), printable(hostScreen(kEntryStart)));
  door.signal(SIGTERM);
  EXPECT_EQ(door.waitExit(), 0);
  EXPECT_TRUE(logged(door, "terminal: no answer"));
}

// Answers that come after the door stopped waiting, whole or split across
// reads, at the menu or in a line: they are no menu choice and no part of
// the line.
TEST(HostTerminalProbe, LateAnswersAreDroppedWhenTheyCome) {
  struct Case {
    const char* name;
    bool inLine;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"AtTheMenu", false, {kUtf8Answers}},
      {"SplitAtTheMenu", false, {"\x1b", "[1;", "1R\x1b[1", ";2", "R"}},
      {"InALine", true, {"\x1b[1;1R", "\x1b[1;2R"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostBoard board;
    DoorRun door(board, probing(board));
    door.readUntil(kProbe);
    door.readUntil(kChoicePrompt);
    if (!c.inLine) sendApart(door, c.pieces);
    door.send("B");
    EXPECT_EQ(printable(door.readUntil(kRuler)), printable(hostScreen(kEntryStart)));
    door.send("ab");
    if (c.inLine) sendApart(door, c.pieces);
    door.send("cd\r");
    EXPECT_EQ(printable(door.readUntil(kRuler)),
              printable("abcd" + hostScreen("\r" + kLineScreen)));
    door.signal(SIGTERM);
    EXPECT_EQ(door.waitExit(), 0);
    EXPECT_EQ(printable(board.read("story.dat")), printable(storyRecord("Ann Lee", "abcd")));
    EXPECT_TRUE(logged(door, "terminal: no answer"));
  }
}

// The probe reads the caller's bytes after the telnet decoder: a command
// inside an answer is not part of it.
TEST(HostTerminalProbe, ATelnetCallersAnswersAreReadAfterTheDecoder) {
  HostBoard board;
  board.write("story.ttl", "Caf\x82\r\n");
  DoorRun door(board, probing(board, true));
  EXPECT_EQ(printable(door.readUntil(kProbe)), printable(kOffers + kProbe));
  door.send(kAcceptOffers + "\x1b[1;1\xFF\xF1R\x1b[1;2R");
  std::string title = door.readUntil(kChoicePrompt);
  EXPECT_NE(title.find("Caf\xC3\xA9"), std::string::npos) << printable(title);
  door.signal(SIGTERM);
  EXPECT_EQ(door.waitExit(), 0);
  EXPECT_TRUE(logged(door, "terminal: UTF-8"));
}

#ifdef YARNSPIN_HAVE_VTERM

void appendUtf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// libvterm as the caller's terminal, 80 by 25: it shows what the door sends
// and answers as a terminal does.
class Emulator {
 public:
  explicit Emulator(bool utf8) : terminal_(vterm_new(25, 80)) {
    vterm_set_utf8(terminal_, utf8 ? 1 : 0);
    screen_ = vterm_obtain_screen(terminal_);
    vterm_screen_reset(screen_, 1);
  }
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;
  ~Emulator() { vterm_free(terminal_); }

  // Shows the door's bytes; returns what the terminal answers to them.
  std::string show(std::string_view bytes) {
    vterm_input_write(terminal_, bytes.data(), bytes.size());
    std::string answer(vterm_output_get_buffer_current(terminal_), '\0');
    answer.resize(vterm_output_read(terminal_, answer.data(), answer.size()));
    return answer;
  }

  // Row `row` (0-based) as UTF-8, without its trailing blanks.
  std::string row(int row) const {
    std::string text;
    for (int column = 0; column < 80; ++column) {
      VTermScreenCell cell;
      vterm_screen_get_cell(screen_, {row, column}, &cell);
      appendUtf8(text, cell.chars[0] == 0 ? U' ' : cell.chars[0]);
    }
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }

 private:
  VTerm* terminal_;
  VTermScreen* screen_;
};

// A real terminal's answers, in UTF-8 and in its 8-bit mode; what the probe
// drew is gone from the title screen.
TEST(HostTerminalProbe, ATerminalEmulatorIsFoundAsItShowsBytes) {
  struct Case {
    const char* name;
    bool utf8;
    const char* title;  // in story.ttl, and as the emulator shows it
    const char* shown;
    const char* logged;
  };
  const Case cases[] = {
      {"Utf8", true, "Caf\x82", "Caf\xC3\xA9", "terminal: UTF-8"},
      {"EightBit", false, "Test Story", "Test Story", "terminal: CP437"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostBoard board;
    board.write("story.ttl", std::string(c.title) + "\r\n");
    Emulator terminal(c.utf8);
    DoorRun door(board, probing(board));
    door.send(terminal.show(door.readUntil(kProbe)));
    EXPECT_EQ(terminal.show(door.readUntil(kChoicePrompt)), "");
    EXPECT_EQ(terminal.row(0), "");
    EXPECT_EQ(terminal.row(3), std::string(32, ' ') + "Yarnspin");
    EXPECT_NE(terminal.row(8).find(c.shown), std::string::npos) << terminal.row(8);
    door.signal(SIGTERM);
    EXPECT_EQ(door.waitExit(), 0);
    EXPECT_TRUE(logged(door, c.logged));
  }
}

#else

TEST(HostTerminalProbe, ATerminalEmulatorIsFoundAsItShowsBytes) {
  GTEST_SKIP() << "libvterm is not installed (Debian: apt install libvterm-dev pkg-config); "
                  "a cross build goes without it";
}

#endif

}  // namespace
}  // namespace yarnspin::testing
