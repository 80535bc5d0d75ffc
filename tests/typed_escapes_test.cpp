// SPDX-License-Identifier: MIT
// What callers typed, as other callers see it. In host mode a control byte
// reaches another caller's terminal as '^', and so does every ESC but the
// one of a colour or bold sequence on the reader's page and the title
// screen, which the door follows with its own colour; the sysop's listing and
// deletion pass show every ESC as '^'. The classic start-up sends the stored
// bytes as they are.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "tests/story_test_bytes.h"
#include "tests/support/door_harness.h"
#include "tests/support/sysop_screens.h"

namespace yarnspin::testing {
namespace {

// The door's own look back after a caller's colours: on the reader's page,
// under the main menu's magenta; on the title screen, under its yellow.
const std::string kBackToMagenta = "\x1b[0m\x1b[35m";
const std::string kBackToYellow = "\x1b[0m\x1b[33m";

struct Shown {
  std::string stored;  // as story.dat or story.ttl holds it
  std::string read;    // as host mode shows it on the reader's page or the title screen
  std::string listed;  // as host mode shows it in the sysop's listing and deletion pass
};

const Shown kTitle = {"\x1b]0;owned\x07\x1b[1;31mTale", "^]0;owned^\x1b[1;31mTale" + kBackToYellow,
                      "^]0;owned^^[1;31mTale"};

struct Record {
  Shown name;  // only the listing and the deletion pass show it
  Shown text;
};

// Lines stored by earlier callers.
const std::vector<Record> kEarlier = {
    {{"Eve\x1b[2J", {}, "Eve^[2J"},
     {"\x1b]52;c;cm0gLXJmIH4=\acopy me", "^]52;c;cm0gLXJmIH4=^copy me",
      "^]52;c;cm0gLXJmIH4=^copy me"}},
    {{"Bo", {}, "Bo"},
     {"\x1b[2J\x1b[Hgone\x1b[5;10H\x1b[3A\tand\nback", "^[2J^[Hgone^[5;10H^[3A^and^back",
      "^[2J^[Hgone^[5;10H^[3A^and^back"}},
    {{"Cy\x1b[1;31m", {}, "Cy^[1;31m"},
     {"\x1b[1;31mred\x1b[0m plain", "\x1b[1;31mred\x1b[0m plain" + kBackToMagenta,
      "^[1;31mred^[0m plain"}},
    {{"Di", {}, "Di"},
     {"\x1bP$q m\x1b\\\x1b[?1049h\x1b[6n\x1b[c", "^P$q m^\\^[?1049h^[6n^[c",
      "^P$q m^\\^[?1049h^[6n^[c"}},
};

// The name of the caller who types kTyped, and the lines as typed.
const Shown kTypist = {"Fay\x1b[7m", {}, "Fay^[7m"};
const std::vector<Shown> kTyped = {
    {"innocent words \x1b[8m", "innocent words ^[8m", "innocent words ^[8m"},
    {"\x1b[38;2;0;0;0;48;2;0;0;0mblack on black", "^[38;2;0;0;0;48;2;0;0;0mblack on black",
     "^[38;2;0;0;0;48;2;0;0;0mblack on black"},
    {"\x1b[41mred ground", "\x1b[41mred ground" + kBackToMagenta, "^[41mred ground"},
    {"a\fb\bc\vd\ae\016f\017g\x7f", "a^b^c^d^e^f^g^", "a^b^c^d^e^f^g^"},
    {"abc\b\b\bXYZ", "abc^^^XYZ", "abc^^^XYZ"},
};

// Every record: the earlier callers' and then the typist's.
std::vector<Record> allRecords() {
  std::vector<Record> records = kEarlier;
  for (const Shown& text : kTyped) records.push_back({kTypist, text});
  return records;
}

std::string storyOf(const std::vector<Record>& records) {
  std::string bytes;
  for (const Record& r : records) bytes += storyRecord(r.name.stored, r.text.stored);
  return bytes;
}

// The main menu as host mode draws it under the title `title`.
std::string hostMenu(const Shown& title) {
  // The title is centred by its stored length, which the shown bytes before
  // the door's own colour keep.
  std::string menu = mainMenuScreen(title.stored);
  const std::string centred = std::string(title.stored) + "\r";
  menu.replace(menu.find(centred), centred.size(), title.read + "\r");
  return hostScreen(menu);
}

// The reader's page of `records` (fewer than 24), to its pause.
std::string pageOf(const std::vector<Record>& records, bool host) {
  std::string bytes = "\f\r";
  for (const Record& r : records) bytes += (host ? r.text.read : r.text.stored) + "\n\r";
  return bytes + kPause;
}

// The listing's pages of `records`, eight records each, each to its pause.
std::vector<std::string> listingOf(const std::vector<Record>& records, bool host) {
  std::vector<std::string> pages;
  for (std::size_t first = 0; first < records.size(); first += 8) {
    std::string page = "\f\r";
    for (std::size_t i = first; i < records.size() && i < first + 8; ++i) {
      const Record& r = records[i];
      page += host ? shownRecord(r.name.listed, r.text.listed)
                   : shownRecord(r.name.stored, r.text.stored);
    }
    pages.push_back(page + kPause);
  }
  return pages;
}

DoorRun callerRun(const HostBoard& board, const std::string& name) {
  board.writeNested("node1/DOOR.SYS", doorSys({.name = name}));
  return DoorRun(board, {.carrier = Carrier::UnixSocket,
                         .arguments = {"--fd", "3", board.path("node1/DOOR.SYS")},
                         .doorFd = 3});
}

// Host mode, two callers one after the other: the first types lines that
// would conceal, blink, paint or clear another's screen and sees its own
// typing echoed as typed; the second reads them and lists them as the sysop,
// each as it may be shown, the door's colour put back after each coloured
// piece; the files keep every byte as typed.
TEST(TypedEscapes, HostModeShowsOtherCallersTheirTextDefused) {
  HostBoard board;
  board.write("story.ttl", kTitle.stored + "\r\n");
  board.write("story.dat", storyOf(kEarlier));
  const std::string menu = hostMenu(kTitle);
  {
    DoorRun typist = callerRun(board, kTypist.stored);
    EXPECT_EQ(printable(typist.readUntil(kChoicePrompt)), printable(menu));
    typist.send("B");
    EXPECT_EQ(printable(typist.readUntil(kRuler)), printable(hostScreen(kEntryStart)));
    for (const Shown& line : kTyped) {
      typist.send(line.stored + "\r");
      EXPECT_EQ(printable(typist.readUntil(kRuler)),
                printable(line.stored + "\r" + hostScreen(kLineScreen)));
    }
    typist.send("*");
    EXPECT_EQ(printable(typist.readUntil(kChoicePrompt)), printable("*" + menu));
    typist.send("D");
    EXPECT_EQ(typist.readToEnd(), "D\n\r");
    EXPECT_EQ(typist.waitExit(), 0);
  }
  const std::vector<Record> records = allRecords();
  ASSERT_EQ(printable(board.read("story.dat")), printable(storyOf(records)));

  DoorRun reader = callerRun(board, "Gus");
  EXPECT_EQ(printable(reader.readUntil(kChoicePrompt)), printable(menu));
  reader.send("A");
  EXPECT_EQ(printable(reader.readUntil(kPause)),
            printable(hostScreen("A\n\r" + pageOf(records, true))));
  reader.send(" ");
  EXPECT_EQ(printable(reader.readUntil(kChoicePrompt)), printable(menu));

  reader.send("C");
  reader.readUntil(kPasswordPrompt);
  reader.send("secret\r");
  const std::string sysopMenu = hostScreen(sysopMenuScreen());
  EXPECT_EQ(printable(reader.readUntil(kChoicePrompt)), printable(sysopMenu));
  reader.send("A");
  std::string listing = "A\n\r";
  for (const std::string& page : listingOf(records, true)) {
    EXPECT_EQ(printable(reader.readUntil(kPause)), printable(hostScreen(listing + page)));
    reader.send(" ");
    listing.clear();
  }
  EXPECT_EQ(printable(reader.readUntil(kChoicePrompt)), printable(sysopMenu));

  reader.send("B");
  EXPECT_EQ(reader.readUntil("B\n\r"), "B\n\r");
  for (const Record& r : records) {
    EXPECT_EQ(printable(reader.readUntil(kDeleteQuestion)),
              printable(hostScreen("\f\r" + shownRecord(r.name.listed, r.text.listed) +
                                   kDeleteQuestion)));
    reader.send("N");
  }
  reader.readUntil(kFinalQuestion);
  reader.send("N");
  EXPECT_EQ(printable(reader.readUntil(kChoicePrompt)), printable("N\n\r" + sysopMenu));

  reader.signal(SIGTERM);
  EXPECT_EQ(reader.waitExit(), 0);
  EXPECT_EQ(printable(board.read("story.dat")), printable(storyOf(records)));
  EXPECT_EQ(printable(board.read("story.ttl")), printable(kTitle.stored + "\r\n"));
}

// The classic start-up: the title, the reader's page and the listing send
// the same story's stored bytes as they are.
TEST(TypedEscapes, TheClassicStartUpSendsThemAsStored) {
  Board board;
  const std::vector<Record> records = allRecords();
  board.write("story.ttl", kTitle.stored + "\r\n");
  board.write("story.dat", storyOf(records));
  DoorRun door(board);
  const std::string menu = mainMenuScreen(kTitle.stored);
  ASSERT_EQ(printable(door.readUntil(kChoicePrompt)), printable(menu));
  door.send("A");
  EXPECT_EQ(printable(door.readUntil(kPause)), printable("A\n\r" + pageOf(records, false)));
  door.send(" ");
  EXPECT_EQ(printable(door.readUntil(kChoicePrompt)), printable(menu));
  openSysopMenu(door);
  door.send("A");
  std::string listing = "A\n\r";
  for (const std::string& page : listingOf(records, false)) {
    EXPECT_EQ(printable(door.readUntil(kPause)), printable(listing + page));
    door.send(" ");
    listing.clear();
  }
  EXPECT_EQ(printable(door.readUntil(kChoicePrompt)), printable(sysopMenuScreen()));
  leaveDoor(door, kTitle.stored);
  EXPECT_EQ(board.read("story.dat"), storyOf(records));
}

}  // namespace
}  // namespace yarnspin::testing
