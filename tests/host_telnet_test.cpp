// SPDX-License-Identifier: MIT
// --telnet: the door as the telnet server end for a caller's raw client.
#include <gtest/gtest.h>

#include <string>

#include "tests/story_test_bytes.h"
#include "tests/support/door_harness.h"
#include "tests/support/sysop_screens.h"

namespace yarnspin::testing {
namespace {

using namespace std::string_literals;

constexpr char kIac = '\xff';
constexpr char kWill = '\xfb', kWont = '\xfc', kDo = '\xfd', kDont = '\xfe';
constexpr char kSb = '\xfa', kSe = '\xf0', kNop = '\xf1';
constexpr char kBinary = 0, kEcho = 1, kSga = 3, kStatus = 5, kTtype = 24, kNaws = 31;

std::string command(char verb, char option) {
  return {kIac, verb, option};
}

TEST(TelnetCaller, NegotiatesOnceRefusesTheRestAndDecodesWhatIsTyped) {
  HostBoard board;
  board.writeNested("node1/door32.sys", door32Sys({.handle = "3"}));
  DoorRun door(board, {.carrier = Carrier::UnixSocket,
                       .telnet = true,
                       .arguments = {"--telnet", board.path("node1/door32.sys")},
                       .doorFd = 3});
  const std::string title = hostScreen(mainMenuScreen("Test Story"));
  const std::string lineScreen = hostScreen(kLineScreen);

  // The offers come first, then the title screen: as binary, or in NVT form
  // while the client has not yet agreed to binary.
  ASSERT_TRUE(expectTitle(door));

  // The client agrees to all four: answers to the door's own offers get no
  // reply, so the echo of B is the next thing that comes.
  door.send(kAcceptOffers + "B");
  EXPECT_EQ(printable(door.readUntil(kRuler)), printable(hostScreen(kEntryStart)));

  // Requests: the client will send a terminal type (refused with DONT), asks
  // for STATUS (WONT), stops sending binary (acknowledged with DONT), then
  // repeats or acknowledges states already in force, which get nothing: WONT
  // BINARY again, WONT NAWS, DO ECHO, DO SGA, WONT TTYPE after the DONT.
  door.send(command(kWill, kTtype) + command(kDo, kStatus) + command(kWont, kBinary) +
            command(kWont, kBinary) + command(kWont, kNaws) + command(kDo, kEcho) +
            command(kDo, kSga) + command(kWont, kTtype));
  const std::string replies =
      command(kDont, kTtype) + command(kWont, kStatus) + command(kDont, kBinary);
  EXPECT_EQ(printable(door.readUntil(replies)), printable(replies));

  // Commands, subnegotiations (one holding an escaped 255) and IAC IAC in
  // the middle of a line; a CR NUL Enter. Any late reply would come before
  // the echo.
  door.send("ab"s + kIac + kSb + kTtype + '\0' + "xterm" + kIac + kSe + "c" + kIac + kNop + "d" +
            kIac + kSb + kNaws + '\0' + kIac + kIac + '\0' + '\x18' + kIac + kSe + kIac + kIac +
            "e\r\0"s);
  EXPECT_EQ(printable(door.readUntil(kRuler)), printable("abcd\xff\xff"
                                                         "e\r" +
                                                         lineScreen));

  // A command cut between two reads, and a CR LF cut between two reads.
  door.send("g"s + kIac);
  EXPECT_EQ(printable(door.readUntil("g")), "g");
  door.send(kDo +
            "\x2a"
            "h\r"s);
  EXPECT_EQ(printable(door.readUntil(kRuler)),
            printable(command(kWont, '\x2a') + "h\r" + lineScreen));
  door.send("i\r");
  EXPECT_EQ(printable(door.readUntil(kRuler)), printable("i\r" + lineScreen));
  door.send("\nj\r\n");
  EXPECT_EQ(printable(door.readUntil(kRuler)), printable("j\r" + lineScreen));

  door.send("*");
  EXPECT_EQ(printable(door.readUntil(kChoicePrompt)), printable("*" + title));
  door.send("D");
  EXPECT_EQ(printable(door.readToEnd()), printable("D\n\r"));
  EXPECT_EQ(door.waitExit(), 0);
  EXPECT_EQ(printable(board.read("story.dat")),
            printable(storyRecord("Ann Lee",
                                  "abcd\xff"
                                  "e") +
                      storyRecord("Ann Lee", "gh") + storyRecord("Ann Lee", "i") +
                      storyRecord("Ann Lee", "j")));
  EXPECT_EQ(door.console(), "");
}

}  // namespace
}  // namespace yarnspin::testing
