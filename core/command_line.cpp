// SPDX-License-Identifier: MIT
#include "core/command_line.h"

#include <optional>
#include <string>
#include <vector>

#include "core/option_reading.h"
#include "core/whole_number.h"

namespace yarnspin {
namespace {

// Turns the program's arguments into a CommandLine or a one-line complaint, and supplies the usage
// and version texts. parseCommandLine gives each call a new Reader, which passes the option table
// and three callbacks to readOptions: one applies an option, one takes the operand, one tells
// whether reading is over. The callbacks share the result being filled and an error string, and
// whichever of a request or an error comes first settles the outcome. The need for a DROPFILE is
// checked last, once the arguments have been read.
enum class Id { Stdio, Fd, Connect, Line, Telnet, Log, Name, Charset, Help, Version };

struct KnownOption {
  Id id;
  const char* name;  // without the leading "--"
  char letter;       // 0: none
  bool takesValue;
};

// A new option needs an Id, a row here and a case in Reader::apply, whose switch has no default.
// Its line in usageText() is written by hand too.
constexpr KnownOption kOptions[] = {
    {Id::Stdio, "stdio", 's', false},    {Id::Fd, "fd", 'f', true},
    {Id::Connect, "connect", 'c', true}, {Id::Line, "line", 'l', true},
    {Id::Telnet, "telnet", 't', false},  {Id::Log, "log", 'L', true},
    {Id::Name, "name", 0, true},         {Id::Charset, "charset", 0, true},
    {Id::Help, "help", 'h', false},      {Id::Version, "version", 'V', false},
};

// Spells a line option for chooseLine's messages. These names are separate from those in kOptions,
// so renaming an option means changing both.
std::string longName(LineOption line) {
  switch (line) {
    case LineOption::Stdio:
      return "--stdio";
    case LineOption::Fd:
      return "--fd";
    case LineOption::Connect:
      return "--connect";
    case LineOption::Line:
      return "--line";
    case LineOption::None:
      break;
  }
  return "";
}

std::string fail(std::string_view text) {
  return "yarnspin: " + std::string(text);
}

// A command line the door cannot run with: `line` is its reason.
RunError usageError(std::string line) {
  return RunError(ErrorCode::IllegalFunctionCall, {{}, {}, std::move(line)});
}

// Reads the arguments in order; the first request or error ends the reading.
class Reader {
 public:
  Result<CommandLine> read(std::span<const std::string> arguments) {
    // The classic start-up: the defaults stand, with request Run and an empty dropFile, and the
    // check for a missing DROPFILE is not reached.
    if (arguments.empty()) return result_;
    std::string complaint = readOptions<KnownOption>(
        "yarnspin", kOptions, arguments,
        [this](const KnownOption& known, std::string_view value) { apply(known, value); },
        [this](const std::string& operand) { takeOperand(operand); }, [this] { return done(); });
    if (!complaint.empty()) error_ = std::move(complaint);

    // An error goes before the missing operand: a lone bad option is reported as such, not as
    // "missing DROPFILE". A request for help or the version needs no operand.
    if (!error_.empty()) return usageError(error_);
    if (result_.request == CommandLine::Request::Run && !haveOperand_) {
      return usageError(fail("missing DROPFILE"));
    }
    return result_;
  }

 private:
  // Both ways to finish early show in the state: a message in error_, or a request that is no
  // longer Run.
  bool done() const { return !error_.empty() || result_.request != CommandLine::Request::Run; }

  void takeOperand(const std::string& operand) {
    // Checked before emptiness, so an empty second operand is reported as extra.
    if (haveOperand_) {
      error_ = fail("extra operand '" + operand + "' (only one DROPFILE)");
    } else if (operand.empty()) {
      error_ = fail("empty DROPFILE");
    } else {
      result_.dropFile = operand;
      haveOperand_ = true;
    }
  }

  void chooseLine(LineOption line) {
    // The same option again gets its own message, even with the same value: "--fd given twice".
    // Two different ones, such as --stdio then --fd, are named in the order they were given. In
    // both cases the first choice stays in result_.
    if (result_.line == line) {
      error_ = fail(longName(line) + " given twice (at most one line option)");
      return;
    }
    if (result_.line != LineOption::None) {
      error_ = fail(longName(result_.line) + " and " + longName(line) +
                    " both name the caller's line (at most one line option)");
      return;
    }
    result_.line = line;
  }

  void apply(const KnownOption& known, std::string_view value) {
    // Covers each option that takes a value, as in "--log=", so the cases below can count on at
    // least one character.
    if (known.takesValue && value.empty()) {
      error_ = fail("empty value for --" + std::string(known.name));
      return;
    }
    switch (known.id) {
      case Id::Stdio:
        chooseLine(LineOption::Stdio);
        break;
      case Id::Fd: {
        std::optional<int> fd = wholeNumber(value);
        // The number is checked before the line option is chosen: after --stdio, "--fd=x"
        // complains of the descriptor, not of two line options.
        if (!fd) {
          error_ = fail("invalid descriptor '" + std::string(value) +
                        "' for --fd (a whole number from 0 up)");
          return;
        }
        // chooseLine may refuse and set error_, yet the assignment after it still runs. That value
        // goes nowhere, since read() then returns the error instead of result_. The same holds for
        // --connect and --line.
        chooseLine(LineOption::Fd);
        result_.fd = *fd;
        break;
      }
      case Id::Connect:
        chooseLine(LineOption::Connect);
        result_.lineTarget = value;
        break;
      case Id::Line:
        chooseLine(LineOption::Line);
        result_.lineTarget = value;
        break;
      case Id::Telnet:
        result_.telnet = true;
        break;
      case Id::Log:
        result_.logFile = value;
        break;
      case Id::Name:
        // Compared byte for byte: "Real" is refused.
        if (value == "real") {
          result_.name = NameField::Real;
        } else if (value == "alias") {
          result_.name = NameField::Alias;
        } else {
          error_ = fail("invalid value '" + std::string(value) + "' for --name (real or alias)");
        }
        break;
      // Without this option the charset stays CallerCharset::Either, which none of the three
      // values selects.
      case Id::Charset:
        if (value == "cp437") {
          result_.charset = CallerCharset::Cp437;
        } else if (value == "utf8") {
          result_.charset = CallerCharset::Utf8;
        } else if (value == "auto") {
          result_.charset = CallerCharset::Auto;
        } else {
          error_ = fail("invalid value '" + std::string(value) +
                        "' for --charset (cp437, utf8 or auto)");
        }
        break;
      case Id::Help:
        result_.request = CommandLine::Request::Help;
        break;
      case Id::Version:
        result_.request = CommandLine::Request::Version;
        break;
    }
  }

  CommandLine result_;
  bool haveOperand_ = false;
  // Empty means no error so far, so each message must hold some text; fail() ensures that with its
  // prefix.
  std::string error_;
};

}  // namespace

Result<CommandLine> parseCommandLine(std::span<const std::string> arguments) {
  return Reader().read(arguments);
}

// Nothing here is derived from kOptions or the parser, so a changed letter, name or accepted value
// must be changed here as well.
std::string usageText() {
  return "Usage: yarnspin\n"
         "  or:  yarnspin [OPTION]... DROPFILE\n"
         "Let callers read the shared story and add lines to it, one caller per run.\n"
         "\n"
         "With no arguments, start as a classic door: sysfil.loc names the directory\n"
         "of door.sys, and the caller is on COM1 or COM2 (YARNSPIN_COM1, YARNSPIN_COM2).\n"
         "With DROPFILE, the DOOR.SYS or DOOR32.SYS that the BBS wrote for this call,\n"
         "start in host mode. Either way, start the door in its own directory.\n"
         "\n"
         "  -s, --stdio              the caller is on standard input and output\n"
         "  -f, --fd=N               the caller is on inherited descriptor N\n"
         "  -c, --connect=HOST:PORT  connect to this TCP port and take the caller from it\n"
         "  -l, --line=DEVICE        the caller is on a tty device or rfc2217://HOST:PORT\n"
         "  -t, --telnet             speak telnet with the caller's client (raw socket)\n"
         "  -L, --log=FILE           append console lines to FILE ('-': standard error,\n"
         "                           'syslog': the system log)\n"
         "      --name=real|alias    go by the caller's real name (the default) or alias\n"
         "      --charset=cp437|utf8|auto\n"
         "                           cp437: take the caller's bytes as they come;\n"
         "                           utf8: a UTF-8 caller whom nobody translates for;\n"
         "                           auto: utf8 when the caller's terminal shows UTF-8\n"
         "  -h, --help               display this help and exit\n"
         "  -V, --version            output version information and exit\n"
         "\n"
         "Give at most one of --stdio, --fd, --connect and --line. Without one, the\n"
         "drop file names the line: DOOR32.SYS comm type 2 the socket on its line 2;\n"
         "comm type 0 or DOOR.SYS COM0: standard input and output; comm type 1, COM1:\n"
         "and COM2: the devices in YARNSPIN_COM1 and YARNSPIN_COM2, which must be set.\n"
         "Without --log, the console lines go to yarnspin.log in the door's directory;\n"
         "a log file that cannot be opened sends them to the system log.\n"
         "\n"
         "Exit status: 0 after a run, 1 if start-up fails, 2 for a bad command line.\n";
}

std::string versionText(std::string_view version) {
  return "yarnspin " + std::string(version) + "\n";
}

}  // namespace yarnspin
