// SPDX-License-Identifier: MIT
// Host mode's start-up on files in memory and fakes of the host: which line
// it opens, what it takes from the drop file, and how a failure ends the run.
#include "core/host_start_up.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "channels/terminal_probe.h"
#include "core/run_loop.h"
#include "testing/fake_host.h"
#include "testing/memory_file_system.h"
#include "testing/terminal_line.h"

namespace yarnspin {
namespace {

class HostStartUpTest : public ::testing::Test {
 protected:
  HostStartUpTest() {
    files.write("reginfo.txt", "secret\r\n");
    auto registration = files.open("reginfo.txt", OpenMode::Read).orThrow();
    raise(registration->setPermissions(0600));  // readable by the door alone, as it should be
    files.write("story.ttl", "Test Story\r\n");
    files.makeDirectory("node3");
  }

  CommandLine options(std::vector<std::string> arguments) {
    Result<CommandLine> parsed = parseCommandLine(arguments);
    EXPECT_TRUE(parsed.ok()) << parsed.failure().detail().reason;
    return parsed.value();
  }

  test_support::MemoryFileSystem files;
  test_support::Wire wire;
  test_support::FakeLineOpener lines{wire};
  test_support::ManualBreak breaks;
  test_support::RecordingConsole console;
  test_support::RecordingCommands commands;
  test_support::VirtualClock clock;
  Door door{Host{files, console, breaks, commands, clock, lines, ComDevices{"/dev/ttyUSB0", ""}}};
};

TEST_F(HostStartUpTest, TakesTheLineTheNameTheNodeAndTheTimeFromTheDropFile) {
  files.write("node3/DOOR32.SYS",
              "2\r\n5\r\n38400\r\nBBS\r\n7\r\nAnn Lee\r\nann\r\n10\r\n42\r\n1\r\n3\r\n");
  EXPECT_EQ(startUpFromHost(door, options({"node3/DOOR32.SYS"})), Screen::MainMenu);
  ASSERT_EQ(lines.opened.size(), 1u);
  EXPECT_EQ(lines.opened[0].kind, LineName::Kind::Descriptor);
  EXPECT_EQ(lines.opened[0].descriptor, 5);
  EXPECT_EQ(lines.lastSettings, (LineSettings{38400, Parity::None, 8, 1}));
  EXPECT_EQ(door.state.callerName(), "Ann Lee");
  EXPECT_EQ(door.state.storyTitle, "Test Story");
  EXPECT_EQ(door.state.sysopPassword, "secret");
  EXPECT_EQ(console.node, 3);
  EXPECT_EQ(door.channels.screenClear(), "\x1b[2J\x1b[H");
  EXPECT_TRUE(door.channels.defusesTypedEscapes());
  EXPECT_EQ(wire.events, std::vector<std::string>{"limit: Your time for this call is up.\n\r"});
  EXPECT_EQ(wire.sent, "");  // nothing reaches the caller before the title screen
}

// A password that reginfo.txt holds in UTF-8 is folded as the sysop's typing
// of it is, so that it can match; bytes that are not UTF-8 (a file written
// in CP437) stay, and with --charset cp437 nothing is folded.
TEST_F(HostStartUpTest, TheStoredPasswordIsTakenAsTheCallersTypingOfItIs) {
  files.write("node3/DOOR32.SYS",
              "2\r\n5\r\n38400\r\nBBS\r\n7\r\nAnn Lee\r\nann\r\n10\r\n42\r\n1\r\n3\r\n");
  struct Case {
    const char* stored;
    std::vector<std::string> arguments;
    const char* taken;
  };
  const Case cases[] = {
      {"caf\xc3\xa9\r\n", {"node3/DOOR32.SYS"}, "caf\x82"},
      {"caf\xc3\xa9\r\n", {"--charset=utf8", "node3/DOOR32.SYS"}, "caf\x82"},
      {"caf\xc3\xa9\r\n", {"--charset=cp437", "node3/DOOR32.SYS"}, "caf\xc3\xa9"},
      {"caf\xc3\xa9\r\n", {"--charset=auto", "node3/DOOR32.SYS"}, "caf\x82"},
      {"caf\x82\r\n", {"node3/DOOR32.SYS"}, "caf\x82"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    files.write("reginfo.txt", c.stored);
    raise(files.open("reginfo.txt", OpenMode::Read).orThrow()->setPermissions(0600));
    Door starting{Host{files, console, breaks, commands, clock, lines, ComDevices{}}};
    EXPECT_EQ(startUpFromHost(starting, options(c.arguments)), Screen::MainMenu);
    EXPECT_EQ(starting.state.sysopPassword, c.taken);
    starting.channels.closeAll();
  }
}

// --charset auto asks the caller's terminal before the first screen, logs
// what it found, and sends the door's CP437 as UTF-8 only to a terminal that
// shows UTF-8.
TEST_F(HostStartUpTest, CharsetAutoAsksTheTerminalAndLogsWhatItFound) {
  using test_support::TerminalLine;
  files.write("node3/DOOR32.SYS",
              "2\r\n5\r\n38400\r\nBBS\r\n7\r\nAnn Lee\r\nann\r\n10\r\n42\r\n1\r\n3\r\n");
  struct Case {
    const char* name;
    TerminalLine::Shows shows;
    TerminalLine::Answers answers;
    const char* logged;
    const char* sent;  // for a CP437 \x84 (ä) written
  };
  const Case cases[] = {
      {"Utf8", TerminalLine::Shows::Utf8, {}, "terminal: UTF-8\r\n", "\xC3\xA4"},
      {"Cp437", TerminalLine::Shows::Cp437, {}, "terminal: CP437\r\n", "\x84"},
      {"NoAnswer", TerminalLine::Shows::Utf8, {.given = false}, "terminal: no answer\r\n", "\x84"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::VirtualClock terminalClock;
    test_support::TerminalLineOpener terminals(terminalClock, c.shows, c.answers);
    test_support::RecordingConsole log;
    Door probing{Host{files, log, breaks, commands, terminalClock, terminals, ComDevices{}}};
    EXPECT_EQ(startUpFromHost(probing, options({"--charset=auto", "node3/DOOR32.SYS"})),
              Screen::MainMenu);
    EXPECT_EQ(log.shown, c.logged);
    probing.channels.get(ChannelTable::kCallerLine).printText("\x84");
    EXPECT_EQ(terminals.opened->sent(), std::string(kTerminalProbe) + c.sent);
    probing.channels.closeAll();
  }
}

TEST_F(HostStartUpTest, ALineOptionWinsAndNoMinutesMeanNoLimit) {
  std::string doorSys = "COM1:\n57600\n\n2\n";
  for (int line = 5; line <= 9; ++line) doorSys += "x\n";
  doorSys += "Bo Roe\n";
  files.write("node3/DOOR.SYS", doorSys);
  startUpFromHost(door, options({"--connect", "127.0.0.1:7000", "node3/DOOR.SYS"}));
  ASSERT_EQ(lines.opened.size(), 1u);
  EXPECT_EQ(lines.opened[0].kind, LineName::Kind::Tcp);
  EXPECT_EQ(lines.opened[0].address, (NetworkAddress{"127.0.0.1", "7000"}));
  EXPECT_EQ(door.state.callerName(), "Bo Roe");
  EXPECT_EQ(console.node, 2);
  EXPECT_TRUE(wire.events.empty());
}

// Minutes left whose deadline the clock cannot hold: no limit, not a call
// that is over at once.
TEST_F(HostStartUpTest, MinutesPastTheClocksLastInstantMeanNoLimit) {
  for (const char* minutes : {"153722868", "2147483647"}) {
    test_support::Wire quiet;
    test_support::FakeLineOpener quietLines{quiet};
    Door unlimited{Host{files, console, breaks, commands, clock, quietLines, ComDevices{}}};
    files.write("node3/DOOR32.SYS", "2\r\n5\r\n38400\r\nBBS\r\n7\r\nAnn Lee\r\nann\r\n10\r\n" +
                                        std::string(minutes) + "\r\n1\r\n3\r\n");
    startUpFromHost(unlimited, options({"node3/DOOR32.SYS"}));
    EXPECT_TRUE(quiet.events.empty()) << minutes;
  }
}

TEST_F(HostStartUpTest, AFailedStartIsOneLineThatNamesWhatFailedAndExitStatusOne) {
  struct Case {
    const char* name;
    std::string dropFile;  // nothing written when empty
    std::string line;
  };
  const Case cases[] = {
      {"Missing", "", "DOOR.SYS: /mem/node3/DOOR.SYS: No such file or directory (File not found)"},
      {"SpeedOfLetters", "COM1:\nfast\n\n\n\n\n\n\n\nAnn\n",
       "door.sys: /mem/node3/DOOR.SYS: line 2 (speed) is not a whole number from 1 up: 'fast' "
       "(Bad file name)"},
      {"NoSocketNamed", "2\n-1\n38400\nBBS\n1\nAnn\n",
       "door32.sys: /mem/node3/DOOR.SYS: comm type 2 with handle -1 names no socket; start the "
       "door with --connect HOST:PORT (Device unavailable)"},
  };
  for (const Case& c : cases) {
    test_support::RecordingConsole report;
    Door failing{Host{files, report, breaks, commands, clock, lines, ComDevices{}}};
    files.remove("node3/DOOR.SYS");
    if (!c.dropFile.empty()) files.write("node3/DOOR.SYS", c.dropFile);
    failing.hostStart = options({"node3/DOOR.SYS"});
    EXPECT_EQ(runDoor(failing), 1) << c.name;
    EXPECT_EQ(report.shown, c.line + "\r\n") << c.name;
    EXPECT_EQ(wire.sent, "") << c.name;
  }
}

// The drop file is read first: a failure after it is logged with its node.
TEST_F(HostStartUpTest, AFailureAfterTheDropFileIsLoggedWithItsNode) {
  files.write("node3/DOOR32.SYS",
              "2\r\n5\r\n38400\r\nBBS\r\n7\r\nAnn Lee\r\nann\r\n10\r\n42\r\n1\r\n3\r\n");
  for (const char* missing : {"reginfo.txt", "story.ttl"}) {
    SCOPED_TRACE(missing);
    std::string kept = files.read(missing);
    ASSERT_FALSE(files.remove(missing));
    test_support::RecordingConsole report;
    Door failing{Host{files, report, breaks, commands, clock, lines, ComDevices{}}};
    failing.hostStart = options({"node3/DOOR32.SYS"});
    EXPECT_EQ(runDoor(failing), 1);
    EXPECT_EQ(report.shown, std::string(missing) + ": /mem/" + missing +
                                ": No such file or directory (File not found)\r\n");
    EXPECT_EQ(report.node, 3);
    files.write(missing, kept);
    raise(files.open(missing, OpenMode::Read).orThrow()->setPermissions(0600));
  }
}

// A line that cannot be opened for a reason that is not one of the door's
// errors: a thread that cannot start, or something the door knows nothing of.
class ThrowingLineOpener final : public LineOpener {
 public:
  explicit ThrowingLineOpener(void (*fail)()) : fail_(fail) {}
  std::unique_ptr<LineDevice> open(const LineName&, const LineSettings&,
                                   std::string_view) override {
    fail_();
    return nullptr;
  }

 private:
  void (*fail_)();
};

TEST_F(HostStartUpTest, AnInternalFailureAtStartIsOneLineAndExitStatusOneToo) {
  struct Case {
    const char* name;
    void (*fail)();
    std::string line;
  };
  const Case cases[] = {
      {"StandardException", [] { throw std::runtime_error("no thread"); },
       "Internal failure (no thread)"},
      {"UnknownException", [] { throw 42; }, "Internal failure (unknown)"},
  };
  files.write("node3/DOOR32.SYS", "2\r\n5\r\n38400\r\nBBS\r\n7\r\nAnn Lee\r\n");
  for (const Case& c : cases) {
    test_support::RecordingConsole report;
    ThrowingLineOpener failingLines(c.fail);
    Door failing{Host{files, report, breaks, commands, clock, failingLines, ComDevices{}}};
    failing.hostStart = options({"node3/DOOR32.SYS"});
    EXPECT_EQ(runDoor(failing), 1) << c.name;
    EXPECT_EQ(report.shown, c.line + "\r\n") << c.name;
  }
}

}  // namespace
}  // namespace yarnspin
