// SPDX-License-Identifier: MIT
#include "core/command_line.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace yarnspin {

// Checks parseCommandLine mainly through two tables: argument lists that must give a particular
// CommandLine, and argument lists that must fail with an exact reason. Separate tests cover state
// left over from an earlier reading, the environment, and the usage and version texts. Expected
// values come from small helpers that take a CommandLine by value, change some fields and return
// it, so that calls nest: telnetOn(withLine(host(kDrop), LineOption::Stdio)). GoogleTest finds
// this printer by the argument's namespace, so it has to stand in yarnspin itself, outside the
// unnamed namespace.
void PrintTo(const CommandLine& options, std::ostream* os) {
  *os << "request " << static_cast<int>(options.request) << " drop '" << options.dropFile
      << "' line " << static_cast<int>(options.line) << " fd " << options.fd << " target '"
      << options.lineTarget << "' telnet " << options.telnet << " log '" << options.logFile
      << "' name " << static_cast<int>(options.name) << " charset "
      << static_cast<int>(options.charset);
}

namespace {

using Request = CommandLine::Request;

// Sets the drop file alone; the other fields keep the defaults of CommandLine, so a case built on
// this also expects the parser to leave them untouched.
CommandLine host(std::string dropFile) {
  CommandLine options;
  options.dropFile = std::move(dropFile);
  return options;
}

// Sets all three line fields together. The defaults fit options that carry no target or
// descriptor, and they make the expectation for "--fd=0" differ from a plain host start in `line`
// alone, since fd is 0 there too.
CommandLine withLine(CommandLine options, LineOption line, std::string target = "", int fd = 0) {
  options.line = line;
  options.lineTarget = std::move(target);
  options.fd = fd;
  return options;
}

// Starts from an empty drop file name, which is what a request read with no operand before it must
// give.
CommandLine asking(Request request) {
  CommandLine options = host("");
  options.request = request;
  return options;
}

// One row of the accepted table. `name` also becomes the suffix of the test's name, so it must be
// unique within the table and hold only characters GoogleTest allows in a test name.
struct AcceptedCase {
  const char* name;
  std::vector<std::string> arguments;
  CommandLine expected;
};

// Stands in the same unnamed namespace as AcceptedCase so that GoogleTest's lookup finds it;
// without it a failing case would be shown as raw bytes.
void PrintTo(const AcceptedCase& c, std::ostream* os) {
  *os << c.name;
}

// Needs no set-up of its own; it ties the parameter type to the test, which runs once for each row
// of the table.
class AcceptedCommandLineTest : public testing::TestWithParam<AcceptedCase> {};

TEST_P(AcceptedCommandLineTest, GivesTheOptions) {
  const AcceptedCase& c = GetParam();
  Result<CommandLine> parsed = parseCommandLine(c.arguments);
  // ASSERT leaves the test on failure, so value() below is reached only with a parsed result. The
  // streamed reason is evaluated only when the check fails, when there is a failure to ask for.
  ASSERT_TRUE(parsed.ok()) << parsed.failure().detail().reason;
  EXPECT_EQ(parsed.value(), c.expected);
}

// Changes one field and leaves the line option as it was, because telnet combines with a line:
// "-st" expects both Stdio and telnet.
CommandLine telnetOn(CommandLine options) {
  options.telnet = true;
  return options;
}

CommandLine loggingTo(CommandLine options, std::string file) {
  options.logFile = std::move(file);
  return options;
}

// Sets both fields at once, so a case that gives only --charset must still name the other one.
// Those cases pass NameField::Real, the value expected when --name is absent.
CommandLine choosing(CommandLine options, NameField name, CallerCharset charset) {
  options.name = name;
  options.charset = charset;
  return options;
}

// The operand that most cases share. Nothing here creates such a file, so the cases rest on its
// text alone.
const std::string kDrop = "/srv/bbs/node1/DOOR.SYS";

// Rows cover each way of giving a value: "--fd=0", "-f12", "-f" "007" (7), and the bundle "-tf"
// "4", where t is a flag and f takes the next argument. A repeated --log, --name or --charset is
// accepted and the last one wins, whereas a second line option is an error in the rejected table.
// After "--", "-odd" is the drop file, and a lone "-" is an operand too. Reading stops at --help,
// so the "--bogus" behind it is never reported.
INSTANTIATE_TEST_SUITE_P(
    Arguments, AcceptedCommandLineTest,
    testing::Values(
        AcceptedCase{"NoArgumentsIsClassic", {}, CommandLine{}},
        AcceptedCase{"DropFileAloneIsHost", {kDrop}, host(kDrop)},
        AcceptedCase{"Stdio", {"--stdio", kDrop}, withLine(host(kDrop), LineOption::Stdio)},
        AcceptedCase{"FdAfterTheOperand",
                     {kDrop, "--fd", "3"},
                     withLine(host(kDrop), LineOption::Fd, "", 3)},
        AcceptedCase{"FdWithEquals", {"--fd=0", kDrop}, withLine(host(kDrop), LineOption::Fd)},
        AcceptedCase{
            "ShortFdAttached", {"-f12", kDrop}, withLine(host(kDrop), LineOption::Fd, "", 12)},
        AcceptedCase{
            "FdLeadingZero", {"-f", "007", kDrop}, withLine(host(kDrop), LineOption::Fd, "", 7)},
        AcceptedCase{"Connect",
                     {"--connect", "127.0.0.1:8023", kDrop},
                     withLine(host(kDrop), LineOption::Connect, "127.0.0.1:8023")},
        AcceptedCase{"ShortConnectIpv6",
                     {"-c[::1]:23", kDrop},
                     withLine(host(kDrop), LineOption::Connect, "[::1]:23")},
        AcceptedCase{"LineKeepsAnEqualsInItsValue",
                     {"--line=rfc2217://ser2net:3001/?a=b", kDrop},
                     withLine(host(kDrop), LineOption::Line, "rfc2217://ser2net:3001/?a=b")},
        AcceptedCase{
            "BundledFlags", {"-st", kDrop}, telnetOn(withLine(host(kDrop), LineOption::Stdio))},
        AcceptedCase{"BundledFlagThenValueInNextArgument",
                     {"-tf", "4", kDrop},
                     telnetOn(withLine(host(kDrop), LineOption::Fd, "", 4))},
        AcceptedCase{
            "LogDashIsAValueNotAnOption", {"--log", "-", kDrop}, loggingTo(host(kDrop), "-")},
        AcceptedCase{
            "LaterLogWins", {"--log=a.log", "-Lb.log", kDrop}, loggingTo(host(kDrop), "b.log")},
        AcceptedCase{"NameAndCharset",
                     {"--name", "alias", "--charset=utf8", kDrop},
                     choosing(host(kDrop), NameField::Alias, CallerCharset::Utf8)},
        AcceptedCase{"LaterNameAndCharsetWin",
                     {"--name=alias", "--charset=utf8", kDrop, "--name=real", "--charset", "cp437"},
                     choosing(host(kDrop), NameField::Real, CallerCharset::Cp437)},
        AcceptedCase{"CharsetAuto",
                     {"--charset", "auto", kDrop},
                     choosing(host(kDrop), NameField::Real, CallerCharset::Auto)},
        AcceptedCase{"UnambiguousAbbreviations",
                     {"--tel", "--conn=h:1", "--ch", "utf8", kDrop},
                     choosing(telnetOn(withLine(host(kDrop), LineOption::Connect, "h:1")),
                              NameField::Real, CallerCharset::Utf8)},
        AcceptedCase{"DoubleDashEndsOptions",
                     {"--stdio", "--", "-odd"},
                     withLine(host("-odd"), LineOption::Stdio)},
        AcceptedCase{"LoneDashIsAnOperand", {"-"}, host("-")},
        AcceptedCase{"Help", {"--help"}, asking(Request::Help)},
        AcceptedCase{"ShortHelp", {"-h"}, asking(Request::Help)},
        AcceptedCase{"VersionAfterADropFile",
                     {kDrop, "-V"},
                     [] {
                       // Built in place because asking() would leave the drop file empty: the
                       // operand read before -V stays in the result.
                       CommandLine options = host(kDrop);
                       options.request = Request::Version;
                       return options;
                     }()},
        AcceptedCase{"HelpBeforeAnErrorWins", {"--help", "--bogus"}, asking(Request::Help)}),
    [](const auto& param) { return std::string(param.param.name); });

// One row of the rejected table. `error` is the complete reason, program name included, not a
// fragment to search for.
struct RejectedCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string error;
};

void PrintTo(const RejectedCase& c, std::ostream* os) {
  *os << c.name;
}

// A fixture apart from the accepted one, since each table has its own parameter type and its own
// test.
class RejectedCommandLineTest : public testing::TestWithParam<RejectedCase> {};

TEST_P(RejectedCommandLineTest, GivesOneLine) {
  const RejectedCase& c = GetParam();
  Result<CommandLine> parsed = parseCommandLine(c.arguments);
  // Must come before failure() is used: a list that parsed after all has no failure to read.
  ASSERT_FALSE(parsed.ok());
  // Compares the whole text, so any change to the parser's wording or quoting has to be made in
  // the table as well.
  EXPECT_EQ(parsed.failure().detail().reason, c.error);
}

// The first problem met from the left decides: "a" "b" "--help" reports the extra operand, not the
// help. An abbreviation that fits one option is reported under its full name ("--conn" as
// '--connect'), while an ambiguous one is shown as typed with its candidates. In "-sx" the s is
// accepted and only x is named. A descriptor too large for an int, 99999999999, gets the same
// message as letters do. An empty operand and a missing one have different reasons.
INSTANTIATE_TEST_SUITE_P(
    Arguments, RejectedCommandLineTest,
    testing::Values(
        RejectedCase{
            "UnknownLong", {"--bogus=1", "d"}, "yarnspin: unrecognized option '--bogus=1'"},
        RejectedCase{"AmbiguousAbbreviation",
                     {"--l", "x", "d"},
                     "yarnspin: option '--l' is ambiguous; possibilities: '--line' '--log'"},
        RejectedCase{"AbbreviationNamedInFull",
                     {"--tel=yes", "d"},
                     "yarnspin: option '--telnet' doesn't allow an argument"},
        RejectedCase{"UnknownShort", {"-sx", "d"}, "yarnspin: invalid option -- 'x'"},
        RejectedCase{"ErrorBeforeHelpWins",
                     {"--bogus", "--help"},
                     "yarnspin: unrecognized option '--bogus'"},
        RejectedCase{
            "MissingLongValue", {"d", "--fd"}, "yarnspin: option '--fd' requires an argument"},
        RejectedCase{"MissingValueOfAnAbbreviation",
                     {"d", "--conn"},
                     "yarnspin: option '--connect' requires an argument"},
        RejectedCase{
            "MissingShortValue", {"d", "-c"}, "yarnspin: option requires an argument -- 'c'"},
        RejectedCase{"EmptyValue", {"--connect=", "d"}, "yarnspin: empty value for --connect"},
        RejectedCase{"ValueForAFlag",
                     {"--telnet=yes", "d"},
                     "yarnspin: option '--telnet' doesn't allow an argument"},
        RejectedCase{"FdLetters",
                     {"--fd", "three", "d"},
                     "yarnspin: invalid descriptor 'three' for --fd (a whole number from 0 up)"},
        RejectedCase{"FdNegative",
                     {"--fd=-1", "d"},
                     "yarnspin: invalid descriptor '-1' for --fd (a whole number from 0 up)"},
        RejectedCase{"FdTrailingJunk",
                     {"-f3x", "d"},
                     "yarnspin: invalid descriptor '3x' for --fd (a whole number from 0 up)"},
        RejectedCase{"FdTooLarge",
                     {"--fd", "99999999999", "d"},
                     "yarnspin: invalid descriptor '99999999999' for --fd (a whole number from 0 "
                     "up)"},
        RejectedCase{"TwoLineOptions",
                     {"--stdio", "d", "--connect", "h:1"},
                     "yarnspin: --stdio and --connect both name the caller's line (at most one "
                     "line option)"},
        RejectedCase{"SameLineOptionTwice",
                     {"-l/dev/ttyS0", "--line", "/dev/ttyS1", "d"},
                     "yarnspin: --line given twice (at most one line option)"},
        RejectedCase{
            "OptionsWithoutDropFile", {"--telnet", "--log", "x"}, "yarnspin: missing DROPFILE"},
        RejectedCase{"DoubleDashAlone", {"--"}, "yarnspin: missing DROPFILE"},
        RejectedCase{"UnknownName",
                     {"--name", "handle", "d"},
                     "yarnspin: invalid value 'handle' for --name (real or alias)"},
        RejectedCase{"UnknownCharset",
                     {"--charset=UTF-8", "d"},
                     "yarnspin: invalid value 'UTF-8' for --charset (cp437, utf8 or auto)"},
        RejectedCase{"NoShortNameOption", {"-n", "d"}, "yarnspin: invalid option -- 'n'"},
        RejectedCase{"EmptyDropFile", {""}, "yarnspin: empty DROPFILE"},
        RejectedCase{"TwoOperands",
                     {"a", "--stdio", "b"},
                     "yarnspin: extra operand 'b' (only one DROPFILE)"},
        RejectedCase{"OperandErrorBeforeHelpWins",
                     {"a", "b", "--help"},
                     "yarnspin: extra operand 'b' (only one DROPFILE)"}),
    [](const auto& param) { return std::string(param.param.name); });

// getopt_long keeps its place in the process: a reading that stopped inside
// a bundle, before its 's', must not leave the 's' to the next one (nor read
// the freed bundle).
TEST(CommandLineTest, EachReadingStartsAfresh) {
  // The bundle is 27 characters, longer than the usual small-string buffers, so its copies live on
  // the heap and are really freed.
  const std::string bundle = "-" + std::string(24, 't') + "Vs";
  // The vector is a temporary, gone with its strings at the end of this statement. Reading passes
  // 24 t flags and stops at V, with the s still unread.
  ASSERT_EQ(parseCommandLine(std::vector<std::string>{bundle, kDrop}).value().request,
            Request::Version);
  // A single flag and no line option, so that anything left from the first reading shows up.
  Result<CommandLine> next = parseCommandLine(std::vector<std::string>{"-t", kDrop});
  ASSERT_TRUE(next.ok()) << next.failure().detail().reason;
  // A leftover s would appear here as LineOption::Stdio in place of the default line.
  EXPECT_EQ(next.value(), telnetOn(host(kDrop)));
}

// POSIXLY_CORRECT would end getopt_long's options at the first operand.
TEST(CommandLineTest, OptionsAfterTheOperandWhateverTheEnvironment) {
  // The last argument replaces a value already set. Without the variable in place the test would
  // pass and prove nothing, hence the ASSERT.
  ASSERT_EQ(::setenv("POSIXLY_CORRECT", "1", 1), 0);
  // The option stands after the operand on purpose: if options ended at kDrop, "--stdio" would be
  // read as a second operand and refused.
  Result<CommandLine> parsed = parseCommandLine(std::vector<std::string>{kDrop, "--stdio"});
  ::unsetenv("POSIXLY_CORRECT");
  // Checked only once the variable is removed, because a failing ASSERT returns at once and would
  // leave it set for later tests in the process.
  ASSERT_TRUE(parsed.ok()) << parsed.failure().detail().reason;
  EXPECT_EQ(parsed.value(), withLine(host(kDrop), LineOption::Stdio));
}

TEST(UsageTextTest, NamesEveryOptionAndBothStartsInEightyColumns) {
  std::string usage = usageText();
  ASSERT_TRUE(usage.ends_with('\n'));
  std::istringstream lines(usage);
  // getline drops the newline, so the size is that of the text alone; 79 leaves the last of 80
  // columns free.
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 79u) << line;
  EXPECT_TRUE(usage.starts_with("Usage: yarnspin\n  or:  yarnspin [OPTION]... DROPFILE\n"));
  // Each entry is searched for exactly as spelled, short form included. --name and --charset have
  // no short form. A new option needs an entry here to be covered.
  for (const char* option :
       {"-s, --stdio", "-f, --fd=N", "-c, --connect=HOST:PORT", "-l, --line=DEVICE", "-t, --telnet",
        "-L, --log=FILE", "--name=real|alias", "--charset=cp437|utf8|auto", "-h, --help",
        "-V, --version"}) {
    // EXPECT goes on after a miss, so one run names every absent option.
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
  EXPECT_EQ(versionText("1.4.0"), "yarnspin 1.4.0\n");
}

}  // namespace
}  // namespace yarnspin
