// SPDX-License-Identifier: MIT
// Host mode's letters: what a caller on UTF-8 or on CP437 types reaches the
// story as CP437, and under --charset utf8 the door's CP437 reaches the
// caller as UTF-8.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "tests/story_test_bytes.h"
#include "tests/support/door_harness.h"
#include "tests/support/sysop_screens.h"

namespace yarnspin::testing {
namespace {

struct CharsetCase {
  const char* name;
  std::vector<std::string> options;
  std::string echo;    // of "caf\xC3\xA9 \xE2\x94\x80" (café ─ in UTF-8)
  std::string stored;  // its bytes in story.dat
  std::string title;   // the title screen's "Caf\x82" as the caller gets it
  friend void PrintTo(const CharsetCase& c, std::ostream* os) { *os << c.name; }
};

class HostCharsetTest : public ::testing::TestWithParam<CharsetCase> {};

TEST_P(HostCharsetTest, StoresCp437AndSendsWhatTheCallerReads) {
  const CharsetCase& c = GetParam();
  HostBoard board;
  board.write("story.ttl", "Caf\x82\r\n");
  board.writeNested("node1/door32.sys", door32Sys({}));
  std::vector<std::string> arguments = c.options;
  arguments.push_back(board.path("node1/door32.sys"));
  DoorRun door(board, {.carrier = Carrier::UnixSocket, .arguments = arguments, .doorFd = 3});
  std::string title = hostScreen(mainMenuScreen("Caf\x82"));
  title.replace(title.find("Caf\x82"), 4, c.title);
  ASSERT_EQ(printable(door.readUntil(kChoicePrompt)), printable(title));
  door.send("B");
  door.readUntil(hostScreen(kLineScreen));

  door.send("caf\xC3\xA9 \xE2\x94\x80");
  EXPECT_EQ(printable(door.readUntil(c.echo)), printable(c.echo));
  door.send("\r");
  door.readUntil(hostScreen(kLineScreen));
  door.signal(SIGTERM);
  EXPECT_EQ(door.waitExit(), 0);
  EXPECT_EQ(printable(board.read("story.dat")), printable(storyRecord("Ann Lee", c.stored)));
}

INSTANTIATE_TEST_SUITE_P(
    Charsets, HostCharsetTest,
    ::testing::Values(
        // A host that translates the door's output but not the caller's keys
        // (ENiGMA½ with encoding: cp437).
        CharsetCase{"Default", {}, "caf\x82 \xC4", "caf\x82 \xC4", "Caf\x82"},
        CharsetCase{"Cp437",
                    {"--charset", "cp437"},
                    "caf\xC3\xA9 \xE2\x94\x80",
                    "caf\xC3\xA9 \xE2\x94\x80",
                    "Caf\x82"},
        // Nobody translates: the door speaks UTF-8 both ways.
        CharsetCase{
            "Utf8", {"--charset=utf8"}, "caf\xC3\xA9 \xE2\x94\x80", "caf\x82 \xC4", "Caf\xC3\xA9"}),
    [](const ::testing::TestParamInfo<CharsetCase>& p) { return std::string(p.param.name); });

// A CP437 caller's bytes are not UTF-8: é (0x82) passes at once, and a
// box-drawing key that could start a sequence (0xC4) passes once nothing has
// followed it in time; its echo comes without another key.
TEST(HostCharset, ACp437CallersBytesPassAsTheyAre) {
  HostBoard board;
  board.writeNested("node1/door32.sys", door32Sys({}));
  DoorRun door(
      board,
      {.carrier = Carrier::UnixSocket, .arguments = {board.path("node1/door32.sys")}, .doorFd = 3});
  door.readUntil(kChoicePrompt);
  door.send("B");
  door.readUntil(hostScreen(kLineScreen));
  door.send("caf\x82 \xC4");
  EXPECT_EQ(printable(door.readUntil("\xC4")), printable("caf\x82 \xC4"));
  // A lead byte alone, then the byte that would have completed it.
  door.send("\xC3");
  EXPECT_EQ(printable(door.readUntil("\xC3")), printable("\xC3"));
  door.send("\xA9\r");
  door.readUntil(hostScreen(kLineScreen));
  door.signal(SIGTERM);
  EXPECT_EQ(door.waitExit(), 0);
  EXPECT_EQ(printable(board.read("story.dat")),
            printable(storyRecord("Ann Lee", "caf\x82 \xC4\xC3\xA9")));
}

}  // namespace
}  // namespace yarnspin::testing
