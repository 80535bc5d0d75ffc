// SPDX-License-Identifier: MIT
#include "core/line_choice.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace yarnspin {
namespace {

// Feeds chooseLine a table of command lines, drop files and COM device names, and checks either
// the line it names or the exact reason it gives. The small builders fill in only the fields a
// case depends on, each ChoiceCase joins their results to the expected outcome, and a single
// parameterized test runs them all. This path serves the DOOR.SYS cases too, so their reports
// start with "door.sys:" and still show door32.sys: the kind comes from the drop file's format,
// not from the path.
constexpr const char* kPath = "/bbs/node2/door32.sys";

// Cases without LineOption::Fd carry fd 0 as well. Door32Socket still expects "fd:7" and not
// "stdio", so the number may count only when the option is Fd.
CommandLine option(LineOption line, std::string target = "", int fd = 0) {
  CommandLine options;
  options.line = line;
  options.lineTarget = std::move(target);
  options.fd = fd;
  return options;
}

// `port` is the number in DOOR.SYS's COM name, with 0 for COM0:. The comm type and handle keep
// their defaults, as they belong to DOOR32.SYS.
DropFile doorSys(int port) {
  DropFile file;
  file.format = DropFileFormat::DoorSys;
  file.comPort = port;
  file.speed = 38400;
  return file;
}

// The handle matters for comm type 2 alone: the serial cases pass 4 and expect COM1's device, and
// the local case passes -1 and still expects "stdio".
DropFile door32Sys(CommType type, int handle) {
  DropFile file;
  file.format = DropFileFormat::Door32Sys;
  file.commType = type;
  file.handle = handle;
  file.speed = 38400;
  return file;
}

// Both names are empty, which is also what main passes when the environment variables are not set.
const ComDevices kUnset{};
// The two devices differ, so a mix-up of COM1: and COM2: fails a case.
const ComDevices kSet{"rfc2217://ser2net:3001", "/dev/ttyUSB1"};

// Filled by position, so the order of the fields matters. A case that expects success stops after
// `line`; one that expects a failure gives "" there and then the reason.
struct ChoiceCase {
  const char* name;
  CommandLine options;
  DropFile dropFile;
  ComDevices devices;
  std::string line;        // when the choice succeeds
  // Doubles as the switch between the two outcomes: left empty, the test expects a line.
  std::string error = "";  // else
  // Changes only the wording of a failure, putting --stdio first; it stands last so that the other
  // cases can leave it out.
  bool inputIsTerminal = false;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ChoiceCase. Without it, a failing case would be printed as the raw bytes of the struct.
void PrintTo(const ChoiceCase& c, std::ostream* os) {
  *os << c.name;
}

class LineChoiceTest : public testing::TestWithParam<ChoiceCase> {};

TEST_P(LineChoiceTest, NamesTheLineOrSaysWhatIsMissing) {
  const ChoiceCase& c = GetParam();
  Result<std::string> chosen =
      chooseLine(c.options, c.dropFile, kPath, c.devices, c.inputIsTerminal);
  if (c.error.empty()) {
    // An ASSERT, not an EXPECT: value() below may be asked only of a result that is ok. The
    // streamed reason is evaluated only when the assertion fails, that is, when there is a failure
    // to read.
    ASSERT_TRUE(chosen.ok()) << chosen.failure().detail().reason;
    EXPECT_EQ(chosen.value(), c.line);
  } else {
    ASSERT_FALSE(chosen.ok()) << chosen.value();
    // Compares the whole text, so a change to the wording of a report must be made here as well.
    EXPECT_EQ(chosen.failure().detail().reason, c.error);
  }
}

// Handle 7 differs from the 5 of FdOption, so the name shows whether the option or the drop file
// decided.
const DropFile kSocket = door32Sys(CommType::Telnet, 7);
// Fails when no option is given, yet ConnectOption succeeds with it: the option is settled before
// the handle is judged.
const DropFile kNoSocket = door32Sys(CommType::Telnet, -1);

// The lambda at the end makes each case's name part of its test's name, so names must be unique
// and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Choices, LineChoiceTest,
    testing::Values(
        // An option wins over the drop file, even over one that could not be used.
        ChoiceCase{"StdioOption", option(LineOption::Stdio), kSocket, kSet, "stdio"},
        ChoiceCase{"FdOption", option(LineOption::Fd, "", 5), kSocket, kSet, "fd:5"},
        ChoiceCase{"FdZeroIsStdio", option(LineOption::Fd, "", 0), kSocket, kSet, "stdio"},
        ChoiceCase{"ConnectOption", option(LineOption::Connect, "127.0.0.1:8023"), kNoSocket, kSet,
                   "tcp://127.0.0.1:8023"},
        ChoiceCase{"LineOptionAsGiven", option(LineOption::Line, "rfc2217://[::1]:3001"),
                   doorSys(3), kSet, "rfc2217://[::1]:3001"},
        // DOOR32.SYS.
        ChoiceCase{"Door32Socket", option(LineOption::None), kSocket, kSet, "fd:7"},
        ChoiceCase{"Door32HandleZeroIsStdio", option(LineOption::None),
                   door32Sys(CommType::Telnet, 0), kSet, "stdio"},
        ChoiceCase{"Door32Local", option(LineOption::None), door32Sys(CommType::Local, -1), kSet,
                   "stdio"},
        ChoiceCase{"Door32SerialIsCom1", option(LineOption::None), door32Sys(CommType::Serial, 4),
                   kSet, "rfc2217://ser2net:3001"},
        // No device is guessed for a COM port: the report names the options.
        ChoiceCase{"Door32SerialUnnamed", option(LineOption::None), door32Sys(CommType::Serial, 4),
                   kUnset, "",
                   "door32.sys: /bbs/node2/door32.sys: comm type 1 names a serial port, but "
                   "YARNSPIN_COM1 does not name its device; start the door with --stdio, --fd N "
                   "or --connect HOST:PORT (for a serial port, --line DEVICE or YARNSPIN_COM1)"},
        ChoiceCase{"Door32SerialUnnamedOnTerminal", option(LineOption::None),
                   door32Sys(CommType::Serial, 4), kUnset, "",
                   "door32.sys: /bbs/node2/door32.sys: comm type 1 names a serial port, but "
                   "YARNSPIN_COM1 does not name its device; standard input is a terminal: start "
                   "the door with --stdio (or --fd N or --connect HOST:PORT; for a serial port, "
                   "--line DEVICE or YARNSPIN_COM1)",
                   true},
        ChoiceCase{"SerialWithLineOption", option(LineOption::Line, "/dev/ttyUSB3"),
                   door32Sys(CommType::Serial, 4), kUnset, "/dev/ttyUSB3"},
        ChoiceCase{"Door32NoSocket", option(LineOption::None), kNoSocket, kSet, "",
                   "door32.sys: /bbs/node2/door32.sys: comm type 2 with handle -1 names no "
                   "socket; start the door with --connect HOST:PORT"},
        // DOOR.SYS.
        ChoiceCase{"DoorSysCom0", option(LineOption::None), doorSys(0), kSet, "stdio"},
        ChoiceCase{"DoorSysCom1", option(LineOption::None), doorSys(1), kSet,
                   "rfc2217://ser2net:3001"},
        ChoiceCase{"DoorSysCom2", option(LineOption::None), doorSys(2), kSet, "/dev/ttyUSB1"},
        ChoiceCase{"DoorSysCom1Unnamed", option(LineOption::None), doorSys(1), kUnset, "",
                   "door.sys: /bbs/node2/door32.sys: COM1: names a serial port, but "
                   "YARNSPIN_COM1 does not name its device; standard input is a terminal: start "
                   "the door with --stdio (or --fd N or --connect HOST:PORT; for a serial port, "
                   "--line DEVICE or YARNSPIN_COM1)",
                   true},
        // Each port goes by its own variable.
        ChoiceCase{"DoorSysCom2Unnamed", option(LineOption::None), doorSys(2),
                   ComDevices{"/dev/ttyUSB0", ""}, "",
                   "door.sys: /bbs/node2/door32.sys: COM2: names a serial port, but "
                   "YARNSPIN_COM2 does not name its device; start the door with --stdio, --fd N "
                   "or --connect HOST:PORT (for a serial port, --line DEVICE or YARNSPIN_COM2)"},
        ChoiceCase{"DoorSysCom3", option(LineOption::None), doorSys(3), kSet, "",
                   "door.sys: /bbs/node2/door32.sys: COM3: has no device (only COM1: and COM2: "
                   "do, through YARNSPIN_COM1 and YARNSPIN_COM2); start the door with --line "
                   "DEVICE"}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace yarnspin
