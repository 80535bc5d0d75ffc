// SPDX-License-Identifier: MIT
// Escape sequences in what callers typed: in host mode only a colour reaches
// another caller's terminal as a sequence, every other ESC arrives as '^';
// the classic start-up sends the stored bytes as they are.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "tests/story_test_bytes.h"
#include "tests/support/door_harness.h"
#include "tests/support/host_harness.h"
#include "tests/support/sysop_screens.h"

namespace yarnspin::testing {
namespace {

struct Shown {
  std::string stored;  // as story.dat or story.ttl holds it
  std::string host;    // as host mode shows it to a reader
};

const Shown kTitle = {"\x1b]0;owned\x07Tale", "^]0;owned\x07Tale"};

struct Record {
  Shown name;
  Shown text;
};

const std::vector<Record> kRecords = {
    {{"Eve\x1b[2J", "Eve^[2J"},
     {"\x1b]52;c;cm0gLXJmIH4=\acopy me", "^]52;c;cm0gLXJmIH4=\acopy me"}},
    {{"Bo", "Bo"}, {"\x1b[2J\x1b[Hgone\x1b[5;10H\x1b[3A", "^[2J^[Hgone^[5;10H^[3A"}},
    {{"Cy", "Cy"}, {"\x1b[1;31mred\x1b[0m plain", "\x1b[1;31mred\x1b[0m plain"}},
    {{"Di", "Di"}, {"\x1bP$q m\x1b\\\x1b[?1049h\x1b[6n\x1b[c", "^P$q m^\\^[?1049h^[6n^[c"}},
};

std::string storyOf(const std::vector<Record>& records) {
  std::string bytes;
  for (const Record& r : records) bytes += storyRecord(r.name.stored, r.text.stored);
  return bytes;
}

// The reader's page and the sysop's listing of `records`, each to its pause.
std::string pageOf(const std::vector<Record>& records, bool host) {
  std::string bytes = "\f\r";
  for (const Record& r : records) bytes += (host ? r.text.host : r.text.stored) + "\n\r";
  return bytes + kPause;
}
std::string listingOf(const std::vector<Record>& records, bool host) {
  std::string bytes = "\f\r";
  for (const Record& r : records) {
    bytes +=
        host ? shownRecord(r.name.host, r.text.host) : shownRecord(r.name.stored, r.text.stored);
  }
  return bytes + kPause;
}

// Host mode: the title, the reader's page, the listing and the deletion pass
// show the defused bytes; the caller's own typing is echoed as typed and
// stored as typed; the files keep every byte.
TEST(TypedEscapes, HostModeShowsEveryEscapeButAColourAsACaret) {
  HostBoard board;
  board.write("story.ttl", kTitle.stored + "\r\n");
  board.write("story.dat", storyOf(kRecords));
  board.writeNested("node1/DOOR.SYS", doorSys({.name = kRecords[0].name.stored}));
  HostDoorRun door(board, {.carrier = Carrier::UnixSocket,
                           .arguments = {"--fd", "3", board.path("node1/DOOR.SYS")},
                           .doorFd = 3});
  const std::string menu = hostScreen(mainMenuScreen(kTitle.host));
  ASSERT_EQ(printable(door.readUntil(kChoicePrompt)), printable(menu));

  door.send("A");
  EXPECT_EQ(printable(door.readUntil(kPause)),
            printable(hostScreen("A\n\r" + pageOf(kRecords, true))));
  door.send(" ");
  EXPECT_EQ(printable(door.readUntil(kChoicePrompt)), printable(menu));

  const Record mine = {kRecords[0].name, {"mine \x1b[2J\x1b]0;x\x07", "mine ^[2J^]0;x\x07"}};
  door.send("B");
  door.readUntil(kRuler);
  door.send(mine.text.stored + "\r");
  EXPECT_EQ(printable(door.readUntil(kRuler)),
            printable(mine.text.stored + "\r" + hostScreen(kLineScreen)));
  door.send("*");
  EXPECT_EQ(printable(door.readUntil(kChoicePrompt)), printable("*" + menu));
  std::vector<Record> records = kRecords;
  records.push_back(mine);
  EXPECT_EQ(printable(board.read("story.dat")), printable(storyOf(records)));

  door.send("C");
  door.readUntil(kPasswordPrompt);
  door.send("secret\r");
  const std::string sysopMenu = hostScreen(sysopMenuScreen());
  EXPECT_EQ(printable(door.readUntil(kChoicePrompt)), printable(sysopMenu));
  door.send("A");
  EXPECT_EQ(printable(door.readUntil(kPause)),
            printable(hostScreen("A\n\r" + listingOf(records, true))));
  door.send(" ");
  EXPECT_EQ(printable(door.readUntil(kChoicePrompt)), printable(sysopMenu));

  door.send("B");
  EXPECT_EQ(door.readUntil("B\n\r"), "B\n\r");
  for (const Record& r : records) {
    EXPECT_EQ(
        printable(door.readUntil(kDeleteQuestion)),
        printable(hostScreen("\f\r" + shownRecord(r.name.host, r.text.host) + kDeleteQuestion)));
    door.send("N");
  }
  door.readUntil(kFinalQuestion);
  door.send("N");
  EXPECT_EQ(printable(door.readUntil(kChoicePrompt)), printable("N\n\r" + sysopMenu));

  door.signal(SIGTERM);
  EXPECT_EQ(door.waitExit(), 0);
  EXPECT_EQ(printable(board.read("story.dat")), printable(storyOf(records)));
  EXPECT_EQ(printable(board.read("story.ttl")), printable(kTitle.stored + "\r\n"));
}

// The classic start-up: the title, the reader's page and the listing send
// the stored bytes as they are.
TEST(TypedEscapes, TheClassicStartUpSendsThemAsStored) {
  Board board;
  board.write("story.ttl", kTitle.stored + "\r\n");
  board.write("story.dat", storyOf(kRecords));
  DoorRun door(board);
  const std::string menu = mainMenuScreen(kTitle.stored);
  ASSERT_EQ(printable(door.readUntil(kChoicePrompt)), printable(menu));
  door.send("A");
  EXPECT_EQ(printable(door.readUntil(kPause)), printable("A\n\r" + pageOf(kRecords, false)));
  door.send(" ");
  EXPECT_EQ(printable(door.readUntil(kChoicePrompt)), printable(menu));
  openSysopMenu(door);
  door.send("A");
  EXPECT_EQ(printable(door.readUntil(kPause)), printable("A\n\r" + listingOf(kRecords, false)));
  door.send(" ");
  EXPECT_EQ(printable(door.readUntil(kChoicePrompt)), printable(sysopMenuScreen()));
  leaveDoor(door, kTitle.stored);
  EXPECT_EQ(board.read("story.dat"), storyOf(kRecords));
}

}  // namespace
}  // namespace yarnspin::testing
