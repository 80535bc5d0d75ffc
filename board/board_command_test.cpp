// SPDX-License-Identifier: MIT
#include "board/board_command.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace yarnspin {

// Checks parseBoardCommand with two tables of command lines, one that must be read and one that
// must be refused. Accepted rows are compared as whole BoardCommand values, built by command(),
// and refused rows by the exact text of the reason. PrintTo stands in BoardCommand's own
// namespace, outside the unnamed one, so that GoogleTest finds it by argument-dependent lookup and
// shows the fields when a comparison fails.
void PrintTo(const BoardCommand& command, std::ostream* os) {
  *os << "request " << static_cast<int>(command.request) << " dir '" << command.directory
      << "' owner '" << command.owner << "' title '" << command.title << "' as '" << command.account
      << "' drop '" << command.dropFile << "'";
}

namespace {

using Request = BoardCommand::Request;

// Arguments left out stay empty, so a row also checks that the parser set no field it should not
// have.
BoardCommand command(Request request, std::string directory = "", std::string owner = "",
                     std::string title = "", std::string account = "", std::string dropFile = "") {
  // The order must follow BoardCommand's members: five are strings, so two swapped ones would
  // still compile.
  return {request,          std::move(directory), std::move(owner),
          std::move(title), std::move(account),   std::move(dropFile)};
}

TEST(BoardCommandTest, ReadsEachCommandWithItsOptionsInAnyOrder) {
  struct Case {
    std::vector<std::string> arguments;
    BoardCommand expected;
  };
  // "--own=x" followed by "--owner bbs" shows both an abbreviation and a later value replacing an
  // earlier one. After "--", "-b" is a DIR and not an option. The last two rows hold an unknown
  // operand or option behind --version or --help, which must not be reached.
  for (const Case& c : {
           Case{{"new", "b"}, command(Request::New, "b")},
           Case{{"new", "b", "--owner", "bbs", "--title=Night Shift"},
                command(Request::New, "b", "bbs", "Night Shift")},
           Case{{"-o", "bbs", "new", "-tNight", "b"}, command(Request::New, "b", "bbs", "Night")},
           Case{{"new", "--own=x", "--owner", "bbs", "b"}, command(Request::New, "b", "bbs")},
           Case{{"new", "--", "-b"}, command(Request::New, "-b")},
           Case{{"check", "b"}, command(Request::Check, "b")},
           Case{{"check", "b", "--as", "bbs", "DOOR32.SYS"},
                command(Request::Check, "b", "", "", "bbs", "DOOR32.SYS")},
           Case{{"--as=bbs", "check", "b"}, command(Request::Check, "b", "", "", "bbs")},
           Case{{"--help"}, command(Request::Help)},
           Case{{"-V"}, command(Request::Version)},
           Case{{"--vers", "bogus"}, command(Request::Version)},
           Case{{"new", "--help", "--bogus"}, command(Request::Help)},
       }) {
    Result<BoardCommand> parsed = parseBoardCommand(c.arguments);
    // ASSERT rather than EXPECT, because the next check dereferences the result, which needs a
    // value. It ends the test at the first refused row, while an EXPECT failure lets the later
    // rows run.
    ASSERT_TRUE(parsed.ok()) << testing::PrintToString(c.arguments) << ": "
                             << parsed.failure().detail().reason;
    EXPECT_EQ(*parsed, c.expected) << testing::PrintToString(c.arguments);
  }
}

TEST(BoardCommandTest, RefusesABadCommandLineWithOneLineThatSaysWhy) {
  struct Case {
    std::vector<std::string> arguments;
    std::string reason;
  };
  // The rows cover reasons from both sources: "--owner" with nothing after it is refused by the
  // option reading, while "--owner=" reaches the parser's own check for an empty value. The first
  // row has no arguments at all.
  for (const Case& c : {
           Case{{}, "yarnspin-board: missing command (new or check)"},
           Case{{"make", "b"}, "yarnspin-board: unknown command 'make' (new or check)"},
           Case{{"new"}, "yarnspin-board: missing DIR after 'new'"},
           Case{{"check", ""}, "yarnspin-board: empty DIR"},
           Case{{"new", "b", "c"}, "yarnspin-board: extra operand 'c'"},
           Case{{"check", "b", "d", "e"}, "yarnspin-board: extra operand 'e'"},
           Case{{"check", "b", ""}, "yarnspin-board: empty DROPFILE"},
           Case{{"new", "b", "--as", "bbs"},
                "yarnspin-board: --as is an option of check, not of new"},
           Case{{"check", "b", "--owner", "bbs"},
                "yarnspin-board: --owner is an option of new, not of check"},
           Case{{"check", "b", "-t", "x"},
                "yarnspin-board: --title is an option of new, not of check"},
           Case{{"new", "b", "--owner"}, "yarnspin-board: option '--owner' requires an argument"},
           Case{{"new", "b", "--owner="}, "yarnspin-board: empty value for --owner"},
           Case{{"new", "b", "-x"}, "yarnspin-board: invalid option -- 'x'"},
           Case{{"new", "b", "--help=me"},
                "yarnspin-board: option '--help' doesn't allow an argument"},
           Case{{"new", "b", "--bogus"}, "yarnspin-board: unrecognized option '--bogus'"},
       }) {
    Result<BoardCommand> parsed = parseBoardCommand(c.arguments);
    ASSERT_FALSE(parsed.ok()) << testing::PrintToString(c.arguments);
    EXPECT_EQ(parsed.failure().detail().reason, c.reason) << testing::PrintToString(c.arguments);
  }
}

}  // namespace
}  // namespace yarnspin
