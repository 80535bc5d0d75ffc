// SPDX-License-Identifier: MIT
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "channels/caller_charset.h"
#include "core/drop_file.h"

namespace yarnspin {

// The option that named the caller's line, if any.
enum class LineOption {
  None,     // the drop file decides
  Stdio,    // --stdio
  Fd,       // --fd N
  Connect,  // --connect HOST:PORT
  Line,     // --line DEVICE
};

// What the command line asks for.
struct CommandLine {
  enum class Request {
    Run,      // a run: the classic start-up for no arguments, host mode otherwise
    Help,     // print usageText() on standard output, exit 0
    Version,  // print versionText() on standard output, exit 0
  };

  Request request = Request::Run;
  std::string dropFile;  // the DROPFILE as given; never empty in host mode
  LineOption line = LineOption::None;
  int fd = 0;              // LineOption::Fd: the descriptor, 0 or more
  std::string lineTarget;  // Connect: the HOST:PORT; Line: the DEVICE; both as given
  bool telnet = false;     // --telnet
  std::string logFile;     // --log's FILE as given ("-": standard error); empty: not given
  NameField name = NameField::Real;               // --name real|alias
  CallerCharset charset = CallerCharset::Either;  // --charset cp437|utf8|auto
  bool operator==(const CommandLine&) const = default;
};

// Reads the arguments after the program name with getopt_long, in the GNU
// way: long options as "--name VALUE" or "--name=VALUE" and abbreviated to any
// prefix that names one option ("--tel"), short ones as "-f VALUE" or
// "-fVALUE" and bundled ("-st"), options and the operand in any order whatever
// POSIXLY_CORRECT says, and "--" ends the options. A value is taken from the
// next argument even when it starts with '-' ("--log -").
//
// No arguments at all is the classic start-up. Otherwise exactly one operand,
// the DROPFILE, is needed, unless --help or --version comes first: the
// arguments are read in order and the first request or error met decides.
//
// Fails with "Illegal function call" whose reason is one line, starting
// "yarnspin: ", for an unknown option, an abbreviation of more than one, a
// missing or empty value, a value given to an option that takes none, an
// --fd value that is not a whole number from 0 up, a second line option
// (--stdio, --fd, --connect, --line; even the same one again), arguments
// without a DROPFILE, an empty DROPFILE, a second operand, a --name other
// than real or alias, or a --charset other than cp437, utf8 or auto. The caller
// prints that line and usageText() on standard error and exits 2. A later
// --log, --name or --charset replaces an earlier one. HOST:PORT is not looked
// into here: opening the line checks it.
//
// getopt_long's state is the process's (optind, optarg): each call starts it
// afresh, and no two threads may call this at once.
Result<CommandLine> parseCommandLine(std::span<const std::string> arguments);

// The usage, in lines ended by a line feed.
std::string usageText();

// "yarnspin VERSION" and a line feed.
std::string versionText(std::string_view version);

}  // namespace yarnspin
