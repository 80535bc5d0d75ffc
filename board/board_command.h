// SPDX-License-Identifier: MIT
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace yarnspin {

// What yarnspin-board's command line asks for.
struct BoardCommand {
  enum class Request {
    New,      // new DIR [--owner USER] [--title TEXT]
    Check,    // check DIR [--as USER] [DROPFILE]
    Help,     // print boardUsageText() on standard output, exit 0
    Version,  // print boardVersionText() on standard output, exit 0
  };

  Request request = Request::Help;
  std::string directory;  // DIR as given
  std::string owner;      // new: --owner's USER; empty: not given
  std::string title;      // new: --title's TEXT; empty: not given
  std::string account;    // check: --as's USER; empty: not given
  std::string dropFile;   // check: DROPFILE as given; empty: none
  bool operator==(const BoardCommand&) const = default;
};

// Reads the arguments after the program name with getopt_long, in the GNU way
// as the door does: "--owner USER" or "--owner=USER", abbreviations that name
// one option, short options ("-o USER"), options and operands in any order,
// and "--" ends the options. The first operand names the command, "new" or
// "check"; --help and --version need none. The arguments are read in order
// and the first request or error met decides.
//
// Fails with "Illegal function call" whose reason is one line, starting
// "yarnspin-board: ", for an unknown option, an abbreviation of more than
// one, a missing or empty value, a value given to an option that takes none,
// no command or an unknown one, a missing or empty DIR, an operand too many
// (new takes DIR, check DIR and DROPFILE), an empty DROPFILE, and an option
// of the other command (--as with new, --owner or --title with check). The
// caller prints that line and boardUsageText() on standard error and exits
// 2. A later --owner, --title or --as replaces an earlier one.
//
// getopt_long's state is the process's: no two threads may call this at once.
Result<BoardCommand> parseBoardCommand(std::span<const std::string> arguments);

// The usage, in lines ended by a line feed.
std::string boardUsageText();

// "yarnspin-board (Yarnspin) VERSION" and a line feed.
std::string boardVersionText(std::string_view version);

}  // namespace yarnspin
