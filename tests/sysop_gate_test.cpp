// SPDX-License-Identifier: MIT
// The password gate and the sysop menu, over a pty.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/door_harness.h"
#include "tests/support/sysop_screens.h"

namespace yarnspin::testing {
namespace {

struct GateCase {
  const char* name;
  std::string regInfo;  // reginfo.txt as stored
  std::string typed;    // what the caller sends after the prompt
  bool opens;           // whether the sysop menu comes up
  // After the sysop menu: the key that a comma or a line feed left behind,
  // which the menu takes as its choice. Empty when nothing was left.
  std::string leftOver;
  friend void PrintTo(const GateCase& c, std::ostream* os) { *os << c.name; }
};

class PasswordGateTest : public ::testing::TestWithParam<GateCase> {};

TEST_P(PasswordGateTest, ComparesTheTypedFieldByteForByte) {
  const GateCase& c = GetParam();
  Board board;
  board.write("reginfo.txt", c.regInfo);
  DoorRun door(board);
  EXPECT_EQ(door.readUntil(kChoicePrompt), mainMenuScreen("Test Story"));
  door.send("c");
  // The prompt has no end of line, and what follows comes straight behind it.
  EXPECT_EQ(door.readUntil(kPasswordPrompt), "c\n\r" + kPasswordPrompt);
  door.send(c.typed);
  std::string next = door.readUntil(kChoicePrompt);
  if (!c.opens) {
    EXPECT_EQ(printable(next), printable("Wrong Password Input\r" + mainMenuScreen("Test Story")));
  } else {
    EXPECT_EQ(printable(next), printable(sysopMenuScreen()));
  }
  if (!c.leftOver.empty()) {
    // The byte left on the line is the next menu's key: echoed, and it leads
    // to the main menu (a redraw, when that is where we were).
    EXPECT_EQ(printable(door.readUntil(kChoicePrompt)),
              printable(c.leftOver + "\n\r" + mainMenuScreen("Test Story")));
  }
  // Nothing more is waiting: the next key goes to this menu.
  EXPECT_EQ(door.readFor(100ms), "");
  if (c.opens && c.leftOver.empty()) {
    door.send("D");
    door.readUntil(kChoicePrompt);
  }
  door.send("D");
  EXPECT_EQ(door.readToEnd(), "D\n\r");
  EXPECT_EQ(door.waitExit(), 0);
  EXPECT_EQ(door.console(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Passwords, PasswordGateTest,
    ::testing::Values(
        GateCase{"Right", "secret\r\n", "secret\r", true, ""},
        GateCase{"Wrong", "secret\r\n", "guess\r", false, ""},
        GateCase{"OtherCase", "secret\r\n", "Secret\r", false, ""},
        GateCase{"LetterAdded", "secret\r\n", "secrets\r", false, ""},
        GateCase{"DigitAdded", "secret\r\n", "secret1\r", false, ""},
        GateCase{"FirstPartOnly", "secret\r\n", "secre\r", false, ""},
        GateCase{"EnterAgainstAStoredPassword", "secret\r\n", "\r", false, ""},
        GateCase{"EnterAgainstAnEmptyPassword", "\r\n", "\r", true, ""},
        GateCase{"WordAgainstAnEmptyPassword", "\r\n", "secret\r", false, ""},
        GateCase{"SpacesAroundTyped", "secret\r\n", "   secret  \r", true, ""},
        GateCase{"SpacesAroundStored", "  secret   \r\n", "secret\r", true, ""},
        GateCase{"StoredBeforeAComma", "secret,more\r\n", "secret\r", true, ""},
        GateCase{"CommaLeavesTheChoice", "secret\r\n", "secret,x", true, "x"},
        GateCase{"CarriageReturnLineFeed", "secret\r\n", "secret\r\n", true, "\n"},
        GateCase{"WrongWithCarriageReturnLineFeed", "secret\r\n", "guess\r\n", false, "\n"},
        GateCase{"BackspaceIsAByteOfThePassword", "secret\r\n", "secrex\bt\r", false, ""},
        GateCase{"QuotedPassword", "secret\r\n", "\"secret\"\r", true, ""},
        // As yarnspin-board new writes a password with a comma or spaces at an end.
        GateCase{"StoredInQuotesTypedInQuotes", "\" pass, word\"\r\n", " \" pass, word\"\r", true,
                 ""}),
    [](const ::testing::TestParamInfo<GateCase>& p) { return std::string(p.param.name); });

TEST(PasswordGate, ThePasswordIsNeverShown) {
  Board board;
  board.write("reginfo.txt", "Hidden-Word-42\r\n");
  DoorRun door(board);
  std::string seen = door.readUntil(kChoicePrompt);
  for (std::string typed : {"Hidden-Word-41\r", "Hidden-Word-42\r"}) {
    door.send("C");
    seen += door.readUntil(kPasswordPrompt);
    door.send(typed);
    seen += door.readUntil(kChoicePrompt);
  }
  EXPECT_EQ(seen.find("Hidden"), std::string::npos);  // not echoed, not even as stars
  EXPECT_EQ(seen.find("*"), std::string::npos);
  EXPECT_NE(seen.find(sysopMenuScreen()), std::string::npos);
  // A fatal stop names the error and the screen, never the password: the
  // second error of the run is reached from the sysop menu.
  door.send("A");  // no story: the listing's first read fails, the trap is spent
  seen += door.readUntil(kChoicePrompt);
  door.send("C");
  seen += door.readUntil(kPasswordPrompt);
  door.send("Hidden-Word-42\r");
  seen += door.readUntil(kChoicePrompt);
  door.send("A");  // the same failure again, and the run ends
  seen += door.readToEnd();
  EXPECT_EQ(door.waitExit(), 0);
  EXPECT_EQ(seen.find("Hidden"), std::string::npos);
  EXPECT_EQ(door.console(), inBoard(board,
                                    "story.dat: {dir}/story.dat (Input past end of file)\r\n"
                                    "\r\nInput past end of file in story listing\r\n"));
}

struct MenuKeyCase {
  const char* name;
  std::string key;
  std::string after;     // what follows the echo
  std::string finish;    // keys that bring a sysop screen back to the sysop menu
  std::string finished;  // what those keys bring
  friend void PrintTo(const MenuKeyCase& c, std::ostream* os) { *os << c.name; }
};

class SysopMenuKeyTest : public ::testing::TestWithParam<MenuKeyCase> {};

TEST_P(SysopMenuKeyTest, DispatchesOnTheUpperCasedKey) {
  const MenuKeyCase& c = GetParam();
  Board board;
  board.write("story.dat", storyRecord("Ann Lee", "One line"));
  DoorRun door(board);
  enterSysopMenu(door);
  door.send(c.key);
  EXPECT_EQ(printable(door.readUntil(c.after)), printable(c.key + "\n\r" + c.after));
  if (!c.finish.empty()) {
    door.send(c.finish);
    EXPECT_EQ(printable(door.readUntil(kChoicePrompt)), printable(c.finished + sysopMenuScreen()));
    door.send("D");
    door.readUntil(kChoicePrompt);
  }
  door.send("D");
  EXPECT_EQ(door.readToEnd(), "D\n\r");
  EXPECT_EQ(door.waitExit(), 0);
}

const std::string kMainMenu = mainMenuScreen("Test Story");

INSTANTIATE_TEST_SUITE_P(
    Keys, SysopMenuKeyTest,
    ::testing::Values(
        MenuKeyCase{"UpperA", "A", "\f\r" + shownRecord("Ann Lee", "One line") + kPause, " ", ""},
        MenuKeyCase{"LowerA", "a", "\f\r" + shownRecord("Ann Lee", "One line") + kPause, " ", ""},
        MenuKeyCase{"LowerB", "b", "\f\r" + shownRecord("Ann Lee", "One line") + kDeleteQuestion,
                    "nn", kFinalQuestion + "n\n\r"},
        MenuKeyCase{"UpperC", "C", kTitlePrompt, "\r", "\r"},
        MenuKeyCase{"UpperD", "D", kMainMenu, "", ""},
        MenuKeyCase{"LowerD", "d", kMainMenu, "", ""},
        MenuKeyCase{"UpperE", "E", kMainMenu, "", ""}, MenuKeyCase{"Digit", "1", kMainMenu, "", ""},
        MenuKeyCase{"Enter", "\r", kMainMenu, "", ""},
        MenuKeyCase{"Escape", "\x1b", kMainMenu, "", ""},
        MenuKeyCase{"Byte255", "\xff", kMainMenu, "", ""}),
    [](const ::testing::TestParamInfo<MenuKeyCase>& p) { return std::string(p.param.name); });

TEST(SysopMenu, LeavingItMeansThePasswordIsAskedAgain) {
  Board board;
  DoorRun door(board);
  enterSysopMenu(door);
  door.send("x");
  EXPECT_EQ(printable(door.readUntil(kChoicePrompt)),
            printable("x\n\r" + mainMenuScreen("Test Story")));
  door.send("c");
  EXPECT_EQ(door.readUntil(kPasswordPrompt), "c\n\r" + kPasswordPrompt);
  door.send("secret\r");
  EXPECT_EQ(printable(door.readUntil(kChoicePrompt)), printable(sysopMenuScreen()));
  leaveDoor(door);
  EXPECT_EQ(door.console(), "");
}

}  // namespace
}  // namespace yarnspin::testing
