// SPDX-License-Identifier: MIT
#include "board/board_command.h"

#include <vector>

#include "core/option_reading.h"

namespace yarnspin {
namespace {

// Turns yarnspin-board's argument list into a BoardCommand or a one-line reason for refusing it,
// and holds the usage and version texts. parseBoardCommand hands the list to a Reader, whose
// readOptions call feeds options to apply() and operands to takeOperand(). Both fill result_, and
// either may end the reading through error_ or requested_, which done() reports. Rules that tie an
// option to a command wait for finish(), because options may come before the command's name.
enum class Id { Owner, Title, As, Help, Version };

struct KnownOption {
  Id id;
  const char* name;  // without the leading "--"
  char letter;
  // apply() also goes by this when it refuses an empty value.
  bool takesValue;
};

// Each id needs a case in apply()'s switch: that has no default, so an option without one would be
// accepted and change nothing.
constexpr KnownOption kOptions[] = {
    {Id::Owner, "owner", 'o', true},
    {Id::Title, "title", 't', true},
    {Id::As, "as", 'a', true},
    {Id::Help, "help", 'h', false},
    {Id::Version, "version", 'V', false},
};
std::string fail(std::string_view text) {
  return "yarnspin-board: " + std::string(text);
}

// Reads the arguments in order; the first request or error ends the reading.
class Reader {
 public:
  // Good for one call per Reader: result_ and operands_ are not reset, and error_ is moved from on
  // failure.
  Result<BoardCommand> read(std::span<const std::string> arguments) {
    std::string complaint = readOptions<KnownOption>(
        "yarnspin-board", kOptions, arguments,
        [this](const KnownOption& known, std::string_view value) { apply(known, value); },
        [this](const std::string& operand) { takeOperand(operand); }, [this] { return done(); });
    if (!complaint.empty()) error_ = std::move(complaint);
    // After --help or --version the command may be absent or incomplete, so finish() would wrongly
    // refuse a plain "--help".
    if (error_.empty() && !requested_) finish();
    if (!error_.empty()) {
      return RunError(ErrorCode::IllegalFunctionCall, {{}, {}, std::move(error_)});
    }
    return result_;
  }

 private:
  bool done() const { return !error_.empty() || requested_; }

  // The count of operands accepted so far tells what this one is: 0 the command, 1 DIR, 2
  // DROPFILE, the last for check only. With "new b c", "c" arrives at count 2 while the request is
  // New, so it is an extra operand.
  void takeOperand(const std::string& operand) {
    if (operands_.empty()) {
      if (operand == "new") {
        result_.request = BoardCommand::Request::New;
      } else if (operand == "check") {
        result_.request = BoardCommand::Request::Check;
      } else {
        error_ = fail("unknown command '" + operand + "' (new or check)");
        return;
      }
    } else if (operands_.size() == 1) {
      if (operand.empty()) {
        error_ = fail("empty DIR");
        return;
      }
      result_.directory = operand;
    } else if (operands_.size() == 2 && result_.request == BoardCommand::Request::Check) {
      // An empty dropFile means none was given, so an empty operand has to be refused here or it
      // would pass unnoticed.
      if (operand.empty()) {
        error_ = fail("empty DROPFILE");
        return;
      }
      result_.dropFile = operand;
    } else {
      error_ = fail("extra operand '" + operand + "'");
      return;
    }
    operands_.push_back(operand);
  }

  void apply(const KnownOption& known, std::string_view value) {
    // finish() takes an empty owner, title or account as "not given". If "--owner=" got through,
    // "check b --owner=" would be accepted.
    if (known.takesValue && value.empty()) {
      error_ = fail("empty value for --" + std::string(known.name));
      return;
    }
    switch (known.id) {
      case Id::Owner:
        result_.owner = value;
        break;
      case Id::Title:
        result_.title = value;
        break;
      case Id::As:
        result_.account = value;
        break;
      case Id::Help:
        // Replaces a New or Check set by an earlier operand; other fields keep what was read, so
        // "new b --help" gives Help with directory "b".
        result_.request = BoardCommand::Request::Help;
        requested_ = true;
        break;
      case Id::Version:
        result_.request = BoardCommand::Request::Version;
        requested_ = true;
        break;
    }
  }

  // The command and its operands are all read: what each command needs.
  void finish() {
    if (operands_.empty()) {
      error_ = fail("missing command (new or check)");
      return;
    }
    // The first operand was accepted, so the request is New or Check here, and !isNew means check.
    const bool isNew = result_.request == BoardCommand::Request::New;
    // Tested before the options, so "new --as bbs" is told of the missing DIR, not of --as.
    if (operands_.size() < 2) {
      error_ = fail(std::string("missing DIR after '") + (isNew ? "new" : "check") + "'");
    } else if (isNew && !result_.account.empty()) {
      error_ = fail("--as is an option of check, not of new");
    } else if (!isNew && !result_.owner.empty()) {
      error_ = fail("--owner is an option of new, not of check");
    } else if (!isNew && !result_.title.empty()) {
      error_ = fail("--title is an option of new, not of check");
    }
  }

  BoardCommand result_;
  // Accepted operands only; the code uses just their number.
  std::vector<std::string> operands_;
  bool requested_ = false;  // --help or --version
  // Empty means no error so far.
  std::string error_;
};

}  // namespace

Result<BoardCommand> parseBoardCommand(std::span<const std::string> arguments) {
  return Reader().read(arguments);
}

// The default title named here is not filled in by the parser, which leaves title empty when
// --title is absent.
std::string boardUsageText() {
  return "Usage: yarnspin-board new DIR [--owner USER] [--title TEXT]\n"
         "  or:  yarnspin-board check DIR [--as USER] [DROPFILE]\n"
         "Make a board for the Yarnspin door, or check one as the door's account sees it.\n"
         "\n"
         "new makes the board DIR, which must not exist or be empty: reginfo.txt with\n"
         "the sysop password (asked twice on a terminal, else the first line of\n"
         "standard input), story.ttl with the title, story.vir, the template that a\n"
         "story reset starts the story from (empty), and an empty story.dat.\n"
         "  -o, --owner=USER   the board belongs to USER and USER's group (root only)\n"
         "  -t, --title=TEXT   the story's title (default: \"A New Story\")\n"
         "\n"
         "check reads the board as the door would, and prints one line per point,\n"
         "each starting \"ok\", \"warning\" or \"problem\", with the command that mends it.\n"
         "With DROPFILE, a DOOR.SYS or DOOR32.SYS, it shows what the door reads from it\n"
         "and which line the door would take without a line option.\n"
         "  -a, --as=USER      check as USER, the account the BBS runs doors as (root:\n"
         "                     in a child with USER's ids and groups; otherwise USER\n"
         "                     must be the account running this)\n"
         "\n"
         "  -h, --help         display this help and exit\n"
         "  -V, --version      output version information and exit\n"
         "\n"
         "Exit status: 0 when new made the board or check found no problem (warnings\n"
         "allowed), 1 when new made nothing or check found a problem, 2 for a bad\n"
         "command line.\n";
}

std::string boardVersionText(std::string_view version) {
  return "yarnspin-board (Yarnspin) " + std::string(version) + "\n";
}

}  // namespace yarnspin
