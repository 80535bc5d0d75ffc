// SPDX-License-Identifier: MIT
#include "core/drop_file.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace yarnspin {

// Checks parseDropFile on texts built in memory, in three tables: files whose fields must come
// out, files whose caller name depends on the chosen NameField, and files that must be refused
// with an exact report. doorSys and door32Sys build input, while doorSysFile and door32File build
// the DropFile that the first table expects. The PrintTo overloads give googletest short texts for
// its messages. It finds them by argument-dependent lookup, so each has to stay in the namespace
// of the type it prints; this one would go unfound inside the unnamed namespace below.
void PrintTo(const DropFile& file, std::ostream* os) {
  *os << (file.format == DropFileFormat::DoorSys ? "DOOR.SYS COM" : "DOOR32.SYS type ")
      << (file.format == DropFileFormat::DoorSys ? file.comPort : static_cast<int>(file.commType))
      << " handle " << file.handle << " speed " << file.speed << " node " << file.node << " name '"
      << file.callerName << "' minutes "
      << (file.minutesLeft ? std::to_string(*file.minutesLeft) : "none");
}

namespace {

using namespace std::string_literals;

// A DOOR.SYS as a BBS writes it for a caller on node 1 with an hour left;
// `changes` replace lines (numbered from 1), `count` cuts the file.
std::string doorSys(std::map<int, std::string> changes = {}, int count = 52,
                    const std::string& end = "\r\n") {
  std::vector<std::string> lines = {"COM1:",    "38400", "8",  "1",       "38400",       "Y",
                                    "Y",        "Y",     "Y",  "Ann Lee", "Springfield", "555-1234",
                                    "555-1234", "",      "50", "12",      "01/02/26",    "3600",
                                    "60",       "GR",    "24", "Y"};
  lines.resize(52, "0");
  // Line numbers must lie from 1 to 52, since the index is not checked. The cut comes later, so a
  // change to a line past `count` has no effect.
  for (auto& [number, text] : changes) lines[number - 1] = text;
  std::string out;
  // The last line gets an end too. A row that needs an unfinished last line appends it by hand, as
  // TenLinesLastWithoutEnd does: nine ended lines, then "Ann Lee". `count` may not exceed 52.
  for (int i = 0; i < count; ++i) out += lines[i] + end;
  return out;
}

// A DOOR32.SYS: comm type, handle, speed, BBS, user record, real name, alias,
// level, minutes, emulation, node.
std::string door32Sys(std::vector<std::string> lines, const std::string& end = "\n") {
  // Nothing is padded here, so the number of entries is the number of lines, and a short list
  // makes a short file.
  std::string out;
  for (const std::string& line : lines) out += line + end;
  return out;
}

// Leaves commType and handle as a new DropFile has them, because DOOR.SYS gives neither. For
// `minutes`, nullopt means that the file names no usable limit, which is not the same as 0, no
// time left.
DropFile doorSysFile(int port, int speed, int node, std::string name, std::optional<int> minutes) {
  DropFile file;
  file.format = DropFileFormat::DoorSys;
  file.comPort = port;
  file.speed = speed;
  file.node = node;
  file.callerName = std::move(name);
  file.minutesLeft = minutes;
  return file;
}

// The counterpart for DOOR32.SYS, where comPort is the field left untouched.
DropFile door32File(CommType type, int handle, int speed, int node, std::string name,
                    std::optional<int> minutes) {
  DropFile file;
  file.format = DropFileFormat::Door32Sys;
  file.commType = type;
  file.handle = handle;
  file.speed = speed;
  file.node = node;
  file.callerName = std::move(name);
  file.minutesLeft = minutes;
  return file;
}

// `name` becomes the last part of the test's name, so within a table it must be unique and made of
// letters, digits or underscores.
struct ReadCase {
  const char* name;
  std::string bytes;
  DropFile expected;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.name;
}

class DropFileReadTest : public testing::TestWithParam<ReadCase> {};

TEST_P(DropFileReadTest, GivesTheFields) {
  const ReadCase& c = GetParam();
  // The path serves for reports and no file is opened. The DOOR32.SYS rows pass under this
  // DOOR.SYS path as well, so the format has to come from the content, not from the file's name.
  // With no third argument the real name is expected.
  Result<DropFile> parsed = parseDropFile(c.bytes, "/srv/bbs/node1/DOOR.SYS");
  ASSERT_TRUE(parsed.ok()) << parsed.failure().detail().reason;
  EXPECT_EQ(parsed.value(), c.expected);
}

// What may be missing or odd without a refusal: minutes that are absent, negative or not a number
// give nullopt, and an empty or absent node gives 0. Blanks around a value go but those inside
// stay, so "  Bo  Dee \t" becomes "Bo  Dee". Byte 0x1a ends the text: DosEndOfFileMark has ten
// good lines before it, and the garbage after it is not read as an eleventh. A handle of -1 is
// accepted here; chooseLine is what refuses it.
INSTANTIATE_TEST_SUITE_P(
    Files, DropFileReadTest,
    testing::Values(
        ReadCase{"DoorSysLfEnds", doorSys({}, 52, "\n"), doorSysFile(1, 38400, 1, "Ann Lee", 60)},
        ReadCase{"DoorSysCrLfLocal", doorSys({{1, "COM0:"}, {2, "57600"}, {4, "3"}}),
                 doorSysFile(0, 57600, 3, "Ann Lee", 60)},
        ReadCase{"OlderThirtyOneLines", doorSys({{19, "45"}}, 31),
                 doorSysFile(1, 38400, 1, "Ann Lee", 45)},
        ReadCase{"TenLinesLastWithoutEnd", doorSys({}, 9) + "Ann Lee",
                 doorSysFile(1, 38400, 1, "Ann Lee", std::nullopt)},
        ReadCase{"BlanksCaseAndNoColon",
                 doorSys({{1, " com2 "}, {2, "19200 "}, {4, "\t2"}, {10, "  Bo  Dee \t"}}),
                 doorSysFile(2, 19200, 2, "Bo  Dee", 60)},
        ReadCase{"TwoDigitPort", doorSys({{1, "COM12:"}}),
                 doorSysFile(12, 38400, 1, "Ann Lee", 60)},
        ReadCase{"NameBytesKept", doorSys({{10, "Ann \"Cat\" Lee\x01"}}),
                 doorSysFile(1, 38400, 1, "Ann \"Cat\" Lee\x01", 60)},
        ReadCase{"EmptyNodeIsZero", doorSys({{4, ""}}), doorSysFile(1, 38400, 0, "Ann Lee", 60)},
        ReadCase{"MinutesNotANumber", doorSys({{19, "unlimited"}}),
                 doorSysFile(1, 38400, 1, "Ann Lee", std::nullopt)},
        ReadCase{"MinutesNegative", doorSys({{19, "-5"}}),
                 doorSysFile(1, 38400, 1, "Ann Lee", std::nullopt)},
        ReadCase{"MinutesZero", doorSys({{19, "0"}}), doorSysFile(1, 38400, 1, "Ann Lee", 0)},
        ReadCase{"DosEndOfFileMark", doorSys({}, 10) + "\x1a" + "garbage\r\n",
                 doorSysFile(1, 38400, 1, "Ann Lee", std::nullopt)},
        ReadCase{"Door32Socket",
                 door32Sys({"2", "5", "38400", "Synchronet", "7", "Ann Lee", "annie", "50", "60",
                            "1", "2"}),
                 door32File(CommType::Telnet, 5, 38400, 2, "Ann Lee", 60)},
        ReadCase{"Door32NoSocketCrLf",
                 door32Sys({"2", "-1", "115200", "ENiGMA", "1", "Ann Lee", "annie", "50", "59", "1",
                            "4"},
                           "\r\n"),
                 door32File(CommType::Telnet, -1, 115200, 4, "Ann Lee", 59)},
        ReadCase{"Door32SixLinesOnly", door32Sys({"0", "0", "38400", "Mystic", "1", "Sysop"}),
                 door32File(CommType::Local, 0, 38400, 0, "Sysop", std::nullopt)},
        ReadCase{"Door32EmptyNodeAndExtraLines",
                 door32Sys({"1", "3", "9600", "B", "1", "Ann Lee", "a", "1", "5", "1", "", "extra",
                            "more"}),
                 door32File(CommType::Serial, 3, 9600, 0, "Ann Lee", 5)}),
    [](const auto& param) { return std::string(param.param.name); });

struct NameCase {
  const char* name;
  std::string bytes;
  NameField field;
  std::string callerName;
};

void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.name;
}

class DropFileNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(DropFileNameTest, TakesTheChosenNameOrElseTheOther) {
  const NameCase& c = GetParam();
  // Passes the field explicitly and compares the name alone, as the first table covers the other
  // fields.
  Result<DropFile> parsed = parseDropFile(c.bytes, "/srv/bbs/node1/drop", c.field);
  ASSERT_TRUE(parsed.ok()) << parsed.failure().account();
  EXPECT_EQ(parsed.value().callerName, c.callerName);
}

const std::vector<std::string> kDoor32Names = {"2",     "5",  "38400", "Synchronet", "7", "Ann Lee",
                                               "annie", "50", "60",    "1",          "2"};

std::string door32WithNames(std::string real, std::string alias) {
  std::vector<std::string> lines = kDoor32Names;
  lines[5] = std::move(real);
  lines[6] = std::move(alias);
  return door32Sys(lines);
}

INSTANTIATE_TEST_SUITE_P(
    Names, DropFileNameTest,
    testing::Values(
        NameCase{"DoorSysReal", doorSys({{36, "Quill"}}), NameField::Real, "Ann Lee"},
        NameCase{"DoorSysAlias", doorSys({{36, " Quill "}}), NameField::Alias, "Quill"},
        NameCase{"DoorSysAliasEmpty", doorSys({{36, ""}}), NameField::Alias, "Ann Lee"},
        NameCase{"DoorSysRealEmpty", doorSys({{10, ""}, {36, "Quill"}}), NameField::Real, "Quill"},
        // The 31-line form has no alias, and line 31 is not one.
        NameCase{"DoorSysThirtyOneLinesAlias", doorSys({{31, "Quill"}}, 31), NameField::Alias,
                 "Ann Lee"},
        NameCase{"Door32Real", door32WithNames("Ann Lee", "annie"), NameField::Real, "Ann Lee"},
        NameCase{"Door32Alias", door32WithNames("Ann Lee", "annie"), NameField::Alias, "annie"},
        NameCase{"Door32AliasEmpty", door32WithNames("Ann Lee", "  "), NameField::Alias, "Ann Lee"},
        NameCase{"Door32RealEmpty", door32WithNames("", "annie"), NameField::Real, "annie"},
        NameCase{"Door32AliasMissing", door32Sys({"0", "0", "38400", "Mystic", "1", "Sysop"}),
                 NameField::Alias, "Sysop"}),
    [](const auto& param) { return std::string(param.param.name); });

struct RejectCase {
  const char* name;
  std::string bytes;
  std::string error;  // after "KIND: PATH: "
};

void PrintTo(const RejectCase& c, std::ostream* os) {
  *os << c.name;
}

class DropFileRejectTest : public testing::TestWithParam<RejectCase> {};

TEST_P(DropFileRejectTest, NamesTheFileAndTheLine) {
  const RejectCase& c = GetParam();
  Result<DropFile> parsed = parseDropFile(c.bytes, "/srv/bbs/temp1/x");
  ASSERT_FALSE(parsed.ok());
  // Compares the whole text, kind and path included, so a change to the path passed above means a
  // change to every row.
  EXPECT_EQ(parsed.failure().detail().reason, c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Files, DropFileRejectTest,
    testing::Values(
        RejectCase{"Empty", "", "drop file: /srv/bbs/temp1/x: the file is empty"},
        RejectCase{"OnlyAnEndOfFileMark", "\x1a\r\n",
                   "drop file: /srv/bbs/temp1/x: the file is empty"},
        RejectCase{"Dorinfo", "My BBS\r\nSy\r\nSop\r\nCOM1\r\n",
                   "drop file: /srv/bbs/temp1/x: unknown format: line 1 'My BBS' is neither "
                   "COMn: (DOOR.SYS) nor a single digit (DOOR32.SYS)"},
        RejectCase{"PortWithoutNumber", doorSys({{1, "COM:"}}),
                   "drop file: /srv/bbs/temp1/x: unknown format: line 1 'COM:' is neither "
                   "COMn: (DOOR.SYS) nor a single digit (DOOR32.SYS)"},
        RejectCase{"TwoDigitsAreNotACommType", "12\n3\n",
                   "drop file: /srv/bbs/temp1/x: unknown format: line 1 '12' is neither COMn: "
                   "(DOOR.SYS) nor a single digit (DOOR32.SYS)"},
        RejectCase{"BinaryLineShownShortAndOnOneLine", "\x7f" + std::string(50, 'x') + "\rz\n",
                   "drop file: /srv/bbs/temp1/x: unknown format: line 1 '\\x7f" +
                       std::string(39, 'x') +
                       "...' is neither COMn: (DOOR.SYS) nor a single digit (DOOR32.SYS)"},
        RejectCase{"DoorSysNineLines", doorSys({}, 9),
                   "door.sys: /srv/bbs/temp1/x: too short: 9 lines, at least 10 needed"},
        RejectCase{"DoorSysOneLine",
                   "COM1:", "door.sys: /srv/bbs/temp1/x: too short: 1 line, at least 10 needed"},
        RejectCase{"Door32FiveLines", door32Sys({"2", "5", "38400", "B", "1"}),
                   "door32.sys: /srv/bbs/temp1/x: too short: 5 lines, at least 6 needed"},
        RejectCase{"SpeedLetters", doorSys({{2, "fast"}}),
                   "door.sys: /srv/bbs/temp1/x: line 2 (speed) is not a whole number from 1 up: "
                   "'fast'"},
        RejectCase{"SpeedZero", doorSys({{2, "0"}}),
                   "door.sys: /srv/bbs/temp1/x: line 2 (speed) is not a whole number from 1 up: "
                   "'0'"},
        RejectCase{"SpeedEmpty", doorSys({{2, ""}}),
                   "door.sys: /srv/bbs/temp1/x: line 2 (speed) is not a whole number from 1 up: "
                   "''"},
        RejectCase{"SpeedWithUnit", doorSys({{2, "38400 BPS"}}),
                   "door.sys: /srv/bbs/temp1/x: line 2 (speed) is not a whole number from 1 up: "
                   "'38400 BPS'"},
        RejectCase{"SpeedTooLarge", doorSys({{2, "99999999999"}}),
                   "door.sys: /srv/bbs/temp1/x: line 2 (speed) is not a whole number from 1 up: "
                   "'99999999999'"},
        RejectCase{"NodeLetters", doorSys({{4, "one"}}),
                   "door.sys: /srv/bbs/temp1/x: line 4 (node) is not a whole number from 0 up: "
                   "'one'"},
        RejectCase{"Door32SpeedZero", door32Sys({"2", "5", "0", "B", "1", "Ann"}),
                   "door32.sys: /srv/bbs/temp1/x: line 3 (speed) is not a whole number from 1 "
                   "up: '0'"},
        RejectCase{"Door32UnknownCommType", door32Sys({"5", "5", "38400", "B", "1", "Ann"}),
                   "door32.sys: /srv/bbs/temp1/x: line 1 (comm type) is not 0, 1 or 2: '5'"},
        RejectCase{"Door32HandleLetters", door32Sys({"2", "sock", "38400", "B", "1", "Ann"}),
                   "door32.sys: /srv/bbs/temp1/x: line 2 (handle) is not a whole number from -1 "
                   "up: 'sock'"},
        RejectCase{"Door32HandleBelowMinusOne", door32Sys({"2", "-2", "38400", "B", "1", "Ann"}),
                   "door32.sys: /srv/bbs/temp1/x: line 2 (handle) is not a whole number from -1 "
                   "up: '-2'"},
        RejectCase{"Door32NodeLetters",
                   door32Sys({"2", "5", "38400", "B", "1", "Ann", "a", "1", "5", "1", "n1"}),
                   "door32.sys: /srv/bbs/temp1/x: line 11 (node) is not a whole number from 0 "
                   "up: 'n1'"}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace yarnspin
