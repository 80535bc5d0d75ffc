// SPDX-License-Identifier: MIT
#include "core/command_line.h"

#include <getopt.h>

#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/whole_number.h"

namespace yarnspin {
namespace {

enum class Id { Stdio, Fd, Connect, Line, Telnet, Log, Name, Charset, Help, Version };

struct KnownOption {
  Id id;
  const char* name;  // without the leading "--"
  char letter;       // 0: none
  bool takesValue;
};

constexpr KnownOption kOptions[] = {
    {Id::Stdio, "stdio", 's', false},    {Id::Fd, "fd", 'f', true},
    {Id::Connect, "connect", 'c', true}, {Id::Line, "line", 'l', true},
    {Id::Telnet, "telnet", 't', false},  {Id::Log, "log", 'L', true},
    {Id::Name, "name", 0, true},         {Id::Charset, "charset", 0, true},
    {Id::Help, "help", 'h', false},      {Id::Version, "version", 'V', false},
};
constexpr int kOptionCount = static_cast<int>(std::size(kOptions));

// getopt_long returns a long option as kLongCode + its index in kOptions and
// a short one as its letter, so that a failure's optopt tells the two apart.
constexpr int kLongCode = 256;
// getopt_long's code for an operand when the short options start with '-'.
constexpr int kOperandCode = 1;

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

// The tables getopt_long reads, made from kOptions. The short options start
// with '-', so that each operand comes back in its place among the options
// (the order rule holds whatever POSIXLY_CORRECT says), and then ':', so that
// a missing value is told apart from an unknown option.
struct GetoptTables {
  std::string shortOptions = "-:";
  std::vector<option> longOptions;

  GetoptTables() {
    for (int index = 0; index < kOptionCount; ++index) {
      const KnownOption& known = kOptions[index];
      if (known.letter != 0) {
        shortOptions += known.letter;
        if (known.takesValue) shortOptions += ':';
      }
      longOptions.push_back({known.name, known.takesValue ? required_argument : no_argument,
                             nullptr, kLongCode + index});
    }
    longOptions.push_back({nullptr, 0, nullptr, 0});
  }
};

const KnownOption* findShort(int letter) {
  for (const KnownOption& known : kOptions) {
    if (known.letter != 0 && known.letter == letter) return &known;
  }
  return nullptr;
}

// Reads the arguments in order; the first request or error ends the reading.
class Reader {
 public:
  Result<CommandLine> read(std::span<const std::string> arguments) {
    if (arguments.empty()) return result_;
    // argv's form: the program's name first and a null pointer last.
    std::vector<std::string> words{"yarnspin"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());

    static const GetoptTables tables;
    optind = 0;  // glibc starts afresh, forgetting where an earlier reading stopped
    opterr = 0;  // the door prints its own texts
    while (!done()) {
      int code = getopt_long(argc, argv.data(), tables.shortOptions.c_str(),
                             tables.longOptions.data(), nullptr);
      if (code == -1) break;
      take(code, argv[optind - 1]);
    }
    // What follows "--" is operands.
    for (int index = optind; index < argc && !done(); ++index) takeOperand(argv[index]);

    if (!error_.empty()) return usageError(error_);
    if (result_.request == CommandLine::Request::Run && !haveOperand_) {
      return usageError(fail("missing DROPFILE"));
    }
    return result_;
  }

 private:
  bool done() const { return !error_.empty() || result_.request != CommandLine::Request::Run; }

  // One answer of getopt_long; `argument` is the argument it has just read
  // to its end (an unknown long option's).
  void take(int code, std::string_view argument) {
    if (code == kOperandCode) {
      takeOperand(optarg);
    } else if (code == ':') {
      error_ = optopt >= kLongCode
                   ? fail("option '--" + std::string(kOptions[optopt - kLongCode].name) +
                          "' requires an argument")
                   : fail("option requires an argument -- '" + letter(optopt) + "'");
    } else if (code == '?') {
      if (optopt >= kLongCode) {
        error_ = fail("option '--" + std::string(kOptions[optopt - kLongCode].name) +
                      "' doesn't allow an argument");
      } else if (optopt != 0) {
        error_ = fail("invalid option -- '" + letter(optopt) + "'");
      } else {
        error_ = unknownLong(argument);
      }
    } else if (code >= kLongCode && code < kLongCode + kOptionCount) {
      apply(kOptions[code - kLongCode], optarg ? optarg : "");
    } else if (const KnownOption* known = findShort(code)) {
      apply(*known, optarg ? optarg : "");
    } else {
      error_ = fail("invalid option -- '" + letter(code) + "'");
    }
  }

  static std::string letter(int code) { return std::string(1, static_cast<char>(code)); }

  // A long option that is none of ours, or an abbreviation of more than one.
  static std::string unknownLong(std::string_view argument) {
    std::string_view name = argument.substr(2, argument.find('=') - 2);
    std::string possibilities;
    int matches = 0;
    for (const KnownOption& known : kOptions) {
      if (!name.empty() && std::string_view(known.name).starts_with(name)) {
        possibilities += " '--" + std::string(known.name) + "'";
        ++matches;
      }
    }
    if (matches > 1) {
      return fail("option '--" + std::string(name) +
                  "' is ambiguous; possibilities:" + possibilities);
    }
    return fail("unrecognized option '" + std::string(argument) + "'");
  }

  void takeOperand(const std::string& operand) {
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
        if (!fd) {
          error_ = fail("invalid descriptor '" + std::string(value) +
                        "' for --fd (a whole number from 0 up)");
          return;
        }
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
        if (value == "real") {
          result_.name = NameField::Real;
        } else if (value == "alias") {
          result_.name = NameField::Alias;
        } else {
          error_ = fail("invalid value '" + std::string(value) + "' for --name (real or alias)");
        }
        break;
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
  std::string error_;
};

}  // namespace

Result<CommandLine> parseCommandLine(std::span<const std::string> arguments) {
  return Reader().read(arguments);
}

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
