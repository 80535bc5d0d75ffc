// SPDX-License-Identifier: MIT
// Host mode's start: the command line, the drop file, the failures that end
// a start, the time limit and where the log goes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/story_nodes.h"
#include "tests/story_test_bytes.h"
#include "tests/support/door_harness.h"
#include "tests/support/sysop_screens.h"

namespace yarnspin::testing {
namespace {

using namespace std::string_literals;

// The screen a caller is expected to get first. Later tests compare it byte for byte with what the
// door sent, so a change to the menu screen or to the board's story title shows in each of them.
const std::string kTitle = hostScreen(mainMenuScreen("Test Story"));

// What a run leaves once it has ended. The two streams stay apart so that a test can require text
// on one and silence on the other.
struct Finished {
  int status;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs the door on plain pipes to its end, with nothing typed.
Finished runToEnd(const HostBoard& board, std::vector<std::string> arguments) {
  DoorRun door(board, {.carrier = Carrier::Pipes, .arguments = std::move(arguments)});
  std::string out = door.readToEnd();
  int status = door.waitExit();
  return {status, out, door.console()};
}

TEST(HostCommandLine, HelpShowsTheUsageOnStandardOutput) {
  // The first list spells out its type so that the shorter braces after it convert to the same
  // one. The last case shows that --help wins even when a drop file is named too.
  for (std::vector<std::string> arguments :
       {std::vector<std::string>{"--help"}, {"-h"}, {"--help", "DOOR.SYS"}}) {
    SCOPED_TRACE(arguments[0]);
    HostBoard board;
    // Taken before the run and compared after it, so a log or any other file that the door makes
    // in the board's directory fails the test.
    auto before = board.files();
    Finished run = runToEnd(board, arguments);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.out.ends_with('\n')) << printable(run.out);
    // Each word is looked for on its own, so the usage may be reworded or reordered as long as the
    // options stay in it.
    for (const char* word : {"DROPFILE", "--stdio", "--fd", "--connect", "--line", "--telnet",
                             "--log", "--help", "--version"}) {
      EXPECT_NE(run.out.find(word), std::string::npos) << word << " missing from the usage";
    }
    EXPECT_EQ(board.files(), before);
  }
}

TEST(HostCommandLine, VersionShowsTheProgramAndItsVersion) {
  for (const char* option : {"--version", "-V"}) {
    HostBoard board;
    Finished run = runToEnd(board, {option});
    EXPECT_EQ(run.status, 0) << option;
    // regex_match has to cover the whole output: "yarnspin 1.2\n" passes, while "yarnspin 1.2
    // beta\n", a second line or a missing line end does not.
    EXPECT_TRUE(std::regex_match(run.out, std::regex("yarnspin [^ \n]+\n")))
        << option << ": \"" << printable(run.out) << "\"";
    EXPECT_EQ(run.err, "") << option;
  }
}

// A bad command line: one line that starts "yarnspin: ", then the usage that
// --help shows, on standard error; exit 2; nothing opened, not even the log.
TEST(HostCommandLine, UsageErrorsExitTwoWithTheUsageOnStandardError) {
  HostBoard helpBoard;
  // The expected usage comes from the program itself, on a board of its own, so this test holds no
  // copy of the text that would need upkeep.
  const std::string usage = runToEnd(helpBoard, {"--help"}).out;
  for (std::vector<std::string> arguments : {
           // Among these are unknown options, values that are missing, malformed or not wanted,
           // two stream options at once, and a drop file named twice or not at all. An option that
           // needs a value stands last where the value is to be missing; elsewhere it would take
           // the next word.
           std::vector<std::string>{"--bogus", "DOOR.SYS"},
           {"-x", "DOOR.SYS"},
           {"--stdio"},  // no DROPFILE
           {"DOOR.SYS", "--fd"},
           {"--fd", "three", "DOOR.SYS"},
           {"--fd=-1", "DOOR.SYS"},
           {"--stdio", "--fd", "3", "DOOR.SYS"},
           {"--connect", "127.0.0.1:1", "--line", "/dev/ttyS0", "DOOR.SYS"},
           {"--stdio=yes", "DOOR.SYS"},
           {"DOOR.SYS", "DOOR32.SYS"},
           {"DOOR.SYS", "--log"},
       }) {
    std::string shown;
    for (const std::string& a : arguments) shown += a + " ";
    SCOPED_TRACE(shown);
    HostBoard board;
    // A real drop file is in place, so the exit status of 2 comes from the command line and not
    // from a missing file, which ends a start with 1.
    board.write("DOOR.SYS", doorSys({.port = "COM0:"}));
    auto before = board.files();
    Finished run = runToEnd(board, arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    std::size_t firstEnd = run.err.find('\n');
    // This must stop the test: npos + 1 wraps to 0, and the comparison below would then take the
    // whole text for the usage.
    ASSERT_NE(firstEnd, std::string::npos) << run.err;
    EXPECT_TRUE(run.err.starts_with("yarnspin: ")) << run.err;
    // Whatever follows the first line end has to equal the --help text exactly, so a second
    // message line fails here.
    EXPECT_EQ(run.err.substr(firstEnd + 1), usage);
    EXPECT_EQ(board.files(), before);
  }
}

// What a start-up failure's one log line must name.
struct StartFailure {
  // Becomes the last part of the test's name, so it must be unique in the suite and hold letters,
  // digits or underscores.
  const char* name;
  // Sets up the board before its files are recorded. As a plain function pointer it takes lambdas
  // without captures, hence the board as a parameter.
  void (*prepare)(const HostBoard&);
  std::vector<std::string> arguments;  // "{drop}": the full path of node1/DOOR.SYS
  std::vector<std::string> named;      // each is in the line; "{drop}" as above
  // GoogleTest finds this through the argument's type and prints the case's name instead of a dump
  // of its bytes.
  friend void PrintTo(const StartFailure& c, std::ostream* os) { *os << c.name; }
};

// Relative to the board's directory. The file lies one level down, so the cases write it with
// writeNested and pass its full path to the door.
const char* const kDrop = "node1/DOOR.SYS";
const char* const kDrop32 = "node1/DOOR32.SYS";

// Puts a symlink to /dev/zero (a device that never ends), or a FIFO that
// nobody writes, at the board's `name`, in place of the file.
void plantZero(const HostBoard& board, const std::string& name) {
  board.writeNested(name, "");
  board.remove(name);
  std::filesystem::create_symlink("/dev/zero", board.path(name));
}
void plantFifo(const HostBoard& board, const std::string& name) {
  board.writeNested(name, "");
  board.remove(name);
  if (::mkfifo(board.path(name).c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo failed";
}

class HostStartFailureTest : public ::testing::TestWithParam<StartFailure> {};

// The caller is on the host's cooked pty: a failure sends nothing there,
// leaves the pty as it was and every file as it was, and logs one line.
TEST_P(HostStartFailureTest, LogsOneLineAndExitsOneTouchingNothing) {
  const StartFailure& c = GetParam();
  HostBoard board;
  board.write("story.dat", storyRecord("Bo", "before"));
  c.prepare(board);
  auto before = board.files();
  auto full = [&](const std::string& word) {
    std::string out = word;
    for (auto [mark, name] : {std::pair{"{drop}", kDrop}, {"{drop32}", kDrop32}}) {
      if (std::size_t at = out.find(mark); at != std::string::npos)
        out.replace(at, std::string_view(mark).size(), board.path(name));
    }
    return out;
  };
  std::vector<std::string> arguments;
  for (const std::string& a : c.arguments) arguments.push_back(full(a));
  DoorRun door(board, {.carrier = Carrier::StdioPty, .arguments = arguments});

  EXPECT_EQ(door.waitExit(), 1);
  std::optional<termios> mode = door.terminalMode();
  ASSERT_TRUE(mode && door.initialTerminalMode());
  EXPECT_EQ(describeMode(*mode), describeMode(*door.initialTerminalMode()));
  EXPECT_EQ(printable(door.readToEnd()), "");
  std::vector<LogLine> log = door.logLines();
  ASSERT_EQ(log.size(), 1u);
  for (const std::string& word : c.named) {
    std::string wanted = full(word);
    std::string real = board.realDir() + wanted.substr(std::min(wanted.size(), board.dir().size()));
    bool named = log[0].text.find(wanted) != std::string::npos ||
                 (wanted.starts_with(board.dir()) && log[0].text.find(real) != std::string::npos);
    EXPECT_TRUE(named) << "\"" << log[0].text << "\" does not name " << wanted;
  }
  auto after = board.files();
  after.erase("yarnspin.log");
  EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, HostStartFailureTest,
    ::testing::Values(
        StartFailure{"MissingDropFile", [](const HostBoard&) {}, {"--stdio", "{drop}"}, {"{drop}"}},
        StartFailure{"EmptyDropFile",
                     [](const HostBoard& b) { b.writeNested(kDrop, ""); },
                     {"--stdio", "{drop}"},
                     {"{drop}"}},
        StartFailure{"DoorSysOfNineLines",
                     [](const HostBoard& b) { b.writeNested(kDrop, doorSys({.lines = 9})); },
                     {"--stdio", "{drop}"},
                     {"{drop}"}},
        StartFailure{"Door32SysOfFiveLines",
                     [](const HostBoard& b) { b.writeNested(kDrop32, door32Sys({.lines = 5})); },
                     {"--stdio", "{drop32}"},
                     {"{drop32}"}},
        StartFailure{
            "UnknownFormat",
            [](const HostBoard& b) { b.writeNested(kDrop, "Ann Lee\r\n38400\r\nCOM1:\r\n"); },
            {"--stdio", "{drop}"},
            {"{drop}"}},
        StartFailure{"SpeedZero",
                     [](const HostBoard& b) { b.writeNested(kDrop, doorSys({.speed = "0"})); },
                     {"--stdio", "{drop}"},
                     {"{drop}", "line 2", "speed"}},
        StartFailure{"SpeedInLetters",
                     [](const HostBoard& b) { b.writeNested(kDrop, doorSys({.speed = "fast"})); },
                     {"--stdio", "{drop}"},
                     {"{drop}", "line 2", "speed"}},
        StartFailure{
            "Door32SpeedInLetters",
            [](const HostBoard& b) { b.writeNested(kDrop32, door32Sys({.speed = "38400 BPS"})); },
            {"--stdio", "{drop32}"},
            {"{drop32}", "line 3", "speed"}},
        StartFailure{"SocketHandleNotOpen",
                     [](const HostBoard& b) {
                       b.writeNested(kDrop32, door32Sys({.commType = "2", .handle = "7"}));
                     },
                     {"{drop32}"},
                     {"fd:7"}},
        StartFailure{"FdOptionNotOpen",
                     [](const HostBoard& b) { b.writeNested(kDrop, doorSys({})); },
                     {"--fd", "7", "{drop}"},
                     {"fd:7"}},
        // ENiGMA's socket doors: the door must be told where to connect.
        StartFailure{"SocketHandleMinusOne",
                     [](const HostBoard& b) {
                       b.writeNested(kDrop32, door32Sys({.commType = "2", .handle = "-1"}));
                     },
                     {"{drop32}"},
                     {"{drop32}", "--connect"}},
        // A COM port whose device nobody named is not guessed: the log says
        // how to name the caller's line, which here is the terminal.
        StartFailure{"DoorSysComOneWithoutLineOption",
                     [](const HostBoard& b) { b.writeNested(kDrop, doorSys({.port = "COM1:"})); },
                     {"{drop}"},
                     {"{drop}", "COM1:", "YARNSPIN_COM1",
                      "standard input is a terminal: start the door with --stdio"}},
        StartFailure{"Door32SerialWithoutLineOption",
                     [](const HostBoard& b) {
                       b.writeNested(kDrop32, door32Sys({.commType = "1", .handle = "1"}));
                     },
                     {"{drop32}"},
                     {"{drop32}", "comm type 1", "YARNSPIN_COM1", "--stdio"}},
        StartFailure{"NoTitleFile",
                     [](const HostBoard& b) {
                       b.remove("story.ttl");
                       b.writeNested(kDrop, doorSys({.port = "COM0:"}));
                     },
                     {"{drop}"},
                     {"story.ttl"}},
        // A file that is no file is a fault, not a board: refused at once.
        StartFailure{"DropFileIsADevice",
                     [](const HostBoard& b) { plantZero(b, kDrop); },
                     {"--stdio", "{drop}"},
                     {"{drop}", "a character device, not a regular file"}},
        StartFailure{"DropFileIsAFifo",
                     [](const HostBoard& b) { plantFifo(b, kDrop); },
                     {"--stdio", "{drop}"},
                     {"{drop}", "a FIFO, not a regular file"}},
        StartFailure{"RegInfoIsADevice",
                     [](const HostBoard& b) {
                       b.writeNested(kDrop, doorSys({}));
                       plantZero(b, "reginfo.txt");
                     },
                     {"--stdio", "{drop}"},
                     {"reginfo.txt", "a character device, not a regular file"}},
        StartFailure{"TitleFileIsADevice",
                     [](const HostBoard& b) {
                       b.writeNested(kDrop, doorSys({}));
                       plantZero(b, "story.ttl");
                     },
                     {"--stdio", "{drop}"},
                     {"story.ttl", "a character device, not a regular file"}},
        StartFailure{"TitleFileIsAFifo",
                     [](const HostBoard& b) {
                       b.writeNested(kDrop, doorSys({}));
                       plantFifo(b, "story.ttl");
                     },
                     {"--stdio", "{drop}"},
                     {"story.ttl", "a FIFO, not a regular file"}}),
    [](const ::testing::TestParamInfo<StartFailure>& p) { return std::string(p.param.name); });

// A command's input is the null device, never the caller's line: a door
// that cannot open it fails its start with one log line that names it.
TEST(HostSetUp, ANullDeviceThatCannotBeOpenedFailsTheStart) {
  YARNSPIN_SKIP_WITHOUT_STRACE();
  std::string strace;
  for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
    if (std::filesystem::exists(std::string(dir) + "/strace"))
      strace = std::string(dir) + "/strace";
  }
  ASSERT_FALSE(strace.empty());
  HostBoard board;
  board.writeNested(kDrop, doorSys({}));
  const char* asan = std::getenv("ASAN_OPTIONS");
  DoorRun door(
      board, {.carrier = Carrier::StdioPty,
              .arguments = {"-qqq", "-o", "/dev/null", "-f", "-P", "/dev/null", "-e",
                            "inject=open,openat:error=ENOENT", YARNSPIN_DOOR_PATH, "--stdio",
                            board.path(kDrop)},
              // The leak check at exit cannot run under a tracer.
              .environment = {{"ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0"}},
              .program = strace});
  EXPECT_EQ(door.waitExit(), 1);
  EXPECT_EQ(printable(door.readToEnd()), "");
  std::vector<LogLine> log = door.logLines();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].text, "/dev/null: No such file or directory (Device unavailable)");
}

struct DropFileCase {
  const char* name;
  std::string bytes;
  // The number expected in the log line; 0 when the drop file ends before its node line.
  int node;
  // May differ from the name in the drop file: each double quote becomes a space, so Ann "Quill"
  // Lee is stored with two spaces on either side of Quill.
  std::string storedName;  // as it goes into story.dat
  // Placed ahead of --fd and the drop file; empty unless a case chooses which name to use.
  std::vector<std::string> options = {};
  friend void PrintTo(const DropFileCase& c, std::ostream* os) { *os << c.name; }
};

class HostDropFileTest : public ::testing::TestWithParam<DropFileCase> {};

// Each form of drop file that the hosts write: the caller's name goes with a
// stored line, and the node with the log line.
TEST_P(HostDropFileTest, TakesTheCallersNameAndTheNode) {
  const DropFileCase& c = GetParam();
  HostBoard board;
  board.writeNested("node/drop.sys", c.bytes);
  std::vector<std::string> arguments = c.options;
  for (std::string a : {"--fd"s, "3"s, board.path("node/drop.sys")}) arguments.push_back(a);
  DoorRun door(board, {.carrier = Carrier::UnixSocket, .arguments = arguments, .doorFd = 3});
  ASSERT_EQ(printable(door.readUntil(kChoicePrompt)), printable(kTitle));
  door.send("B");
  door.readUntil(hostScreen(kLineScreen));
  door.send("x\r");
  EXPECT_EQ(printable(door.readUntil(hostScreen(kLineScreen))),
            printable("x\r" + hostScreen(kLineScreen)));
  door.signal(SIGTERM);
  EXPECT_EQ(door.waitExit(), 0);
  EXPECT_EQ(printable(board.read("story.dat")), printable(storyRecord(c.storedName, "x")));
  std::vector<LogLine> log = door.logLines();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].text, "Stopped by the host (terminate signal).");
  EXPECT_EQ(log[0].node, c.node);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, HostDropFileTest,
    ::testing::Values(
        DropFileCase{"DoorSys52LinesLf", doorSys({.node = "4"}), 4, "Ann Lee"},
        DropFileCase{"DoorSys52LinesCrLf", doorSys({.node = "4", .lineEnd = "\r\n"}), 4, "Ann Lee"},
        DropFileCase{"DoorSys31LinesCrLf", doorSys({.node = "5", .lines = 31, .lineEnd = "\r\n"}),
                     5, "Ann Lee"},
        DropFileCase{"DoorSysTenLinesLastUnended",
                     doorSys({.node = "6", .lines = 10, .lastLineEnded = false}), 6, "Ann Lee"},
        DropFileCase{"Door32Sys", door32Sys({.node = "7"}), 7, "Ann Lee"},
        DropFileCase{
            "Door32SysSixLinesNoNode",
            door32Sys({.node = "7", .lines = 6, .lineEnd = "\r\n", .lastLineEnded = false}), 0,
            "Ann Lee"},
        DropFileCase{"NameWithDoubleQuotes", doorSys({.node = "2", .name = "Ann \"Quill\" Lee"}), 2,
                     "Ann  Quill  Lee"},
        // Boards that go by handles: DOOR.SYS line 36, DOOR32.SYS line 7.
        DropFileCase{"DoorSysAlias", doorSys({.node = "4"}), 4, "Quill", {"--name", "alias"}},
        DropFileCase{"Door32SysAlias", door32Sys({.node = "7"}), 7, "Quill", {"--name=alias"}},
        DropFileCase{"DoorSys31LinesHasNoAlias",
                     doorSys({.node = "5", .lines = 31}),
                     5,
                     "Ann Lee",
                     {"--name", "alias"}},
        DropFileCase{"Door32SysEmptyRealName",
                     door32Sys({.name = "", .node = "7"}),
                     7,
                     "Quill",
                     {"--name=real"}}),
    [](const ::testing::TestParamInfo<DropFileCase>& p) { return std::string(p.param.name); });

// No minutes left: the caller gets at most the title screen, then the line
// that the time is up, and the run ends in order.
TEST(HostTimeLimit, NoMinutesLeftEndsTheRunWithTheTimeUpLine) {
  const std::string timeUp = "Your time for this call is up.\n\r";
  for (std::string bytes : {doorSys({.minutes = "0"}), door32Sys({.minutes = "0"})}) {
    SCOPED_TRACE(bytes.substr(0, 5));
    HostBoard board;
    board.writeNested("node1/drop.sys", bytes);
    DoorRun door(board, {.carrier = Carrier::UnixSocket,
                         .arguments = {"--fd", "3", board.path("node1/drop.sys")},
                         .doorFd = 3});
    std::string got = door.readToEnd();
    EXPECT_TRUE(got == timeUp || got == kTitle + timeUp) << printable(got);
    EXPECT_EQ(door.waitExit(), 0);
    EXPECT_EQ(door.console(), "");
  }
}

// The drop file's descriptor carries both directions of the caller's line:
// one open for reading only or writing only ends the start with a log line
// that says so, touching nothing (a pipe's write end would have the door wait
// for keys that never come); a socket is open for both.
TEST(HostLineDescriptor, OneOpenForOneDirectionOnlyIsAStartUpFailure) {
  enum class Kind { PipeWriteEnd, WriteOnlyFile, ReadOnlyFile, Socket };
  struct Case {
    const char* name;
    Kind kind;
    std::string named;  // in the log line; empty: the start succeeds
  };
  const Case cases[] = {
      {"PipeWriteEnd", Kind::PipeWriteEnd, "descriptor 3 is open for writing only"},
      {"WriteOnlyFile", Kind::WriteOnlyFile, "descriptor 3 is open for writing only"},
      {"ReadOnlyFile", Kind::ReadOnlyFile, "descriptor 3 is open for reading only"},
      {"Socket", Kind::Socket, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostBoard board;
    board.writeNested(kDrop32, door32Sys({.commType = "2", .handle = "3"}));
    board.write("line.txt", "keys\r");
    auto before = board.files();
    int pipeEnds[2] = {-1, -1};
    DoorOptions options{.carrier = Carrier::StdioPty, .arguments = {board.path(kDrop32)}};
    switch (c.kind) {
      case Kind::PipeWriteEnd:
        ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
        options.handedFd = pipeEnds[1];
        break;
      case Kind::WriteOnlyFile:
        options.handedFd = ::open(board.path("line.txt").c_str(), O_WRONLY | O_CLOEXEC);
        break;
      case Kind::ReadOnlyFile:
        options.handedFd = ::open(board.path("line.txt").c_str(), O_RDONLY | O_CLOEXEC);
        break;
      case Kind::Socket:
        options.carrier = Carrier::UnixSocket;
        break;
    }
    DoorRun door(board, options);
    if (c.named.empty()) {
      EXPECT_TRUE(expectTitle(door));
      door.signal(SIGTERM);
      EXPECT_EQ(door.waitExit(), 0);
      continue;
    }
    EXPECT_EQ(door.waitExit(), 1);
    if (pipeEnds[0] >= 0) ::close(pipeEnds[0]);
    EXPECT_EQ(printable(door.readToEnd()), "");
    std::vector<LogLine> log = door.logLines();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].text.find("fd:3"), std::string::npos) << log[0].text;
    EXPECT_NE(log[0].text.find(c.named), std::string::npos) << log[0].text;
    auto after = board.files();
    after.erase("yarnspin.log");
    EXPECT_EQ(after, before);
  }
}

// Off a terminal the log names every option that names a stream.
TEST(HostComPort, WithoutItsDeviceNamedTheLogNamesTheStreamOptions) {
  HostBoard board;
  board.writeNested(kDrop, doorSys({.port = "COM2:"}));
  // runToEnd uses pipes, so standard input is no terminal and the advice must list the stream
  // options. The COM1 case among the start failures runs on a pty and expects --stdio alone to be
  // suggested.
  Finished run = runToEnd(board, {board.path(kDrop)});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  std::vector<LogLine> log = readLog(board.path("yarnspin.log"));
  ASSERT_EQ(log.size(), 1u);
  // The 2 of "COM2:" has to reappear in YARNSPIN_COM2. The search starts at the colon, so the text
  // ahead of it is not checked here.
  EXPECT_NE(log[0].text.find(": COM2: names a serial port, but YARNSPIN_COM2 does not name its "
                             "device; start the door with --stdio, --fd N or --connect HOST:PORT "
                             "(for a serial port, --line DEVICE or YARNSPIN_COM2)"),
            std::string::npos)
      << log[0].text;
}

// The log is appended to yarnspin.log in the door's directory, or goes where
// --log says: another file, or standard error for "-".
TEST(HostLog, GoesToYarnspinLogOrWhereTheLogOptionSays) {
  // Shaped like a real log line, so that the parser counts it as an entry of its own.
  const std::string earlier = "2026-01-02 03:04:05 node 1: an earlier run\n";
  struct Case {
    std::vector<std::string> options;
    std::string file;  // where the line goes; empty: standard error
  };
  // The default, the option with a separate value, the same with a joined value, and the short
  // option with "-".
  for (const Case& c : {Case{{}, "yarnspin.log"}, Case{{"--log", "other.log"}, "other.log"},
                        Case{{"--log=other.log"}, "other.log"}, Case{{"-L", "-"}, ""}}) {
    SCOPED_TRACE(c.file.empty() ? "standard error" : c.file);
    HostBoard board;
    if (!c.file.empty()) board.write(c.file, earlier);
    std::vector<std::string> arguments = c.options;
    arguments.push_back("--stdio");
    // A missing drop file is a simple way to get exactly one log line from a run.
    arguments.push_back(board.path("node1/missing.sys"));
    Finished run = runToEnd(board, arguments);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    std::vector<LogLine> log;
    if (c.file.empty()) {
      log = parseLog(run.err);
      // Standard error must replace the file and not merely copy it. The other.log cases check the
      // same of the default file.
      EXPECT_FALSE(board.exists("yarnspin.log"));
    } else {
      // The old line must still open the file, which rules out truncation as well as writing at
      // the front.
      EXPECT_TRUE(board.read(c.file).starts_with(earlier)) << "the log is not appended to";
      log = readLog(board.path(c.file));
      EXPECT_EQ(run.err, "");
      if (c.file != "yarnspin.log") {
        EXPECT_FALSE(board.exists("yarnspin.log"));
      }
    }
    // One line from this run, plus the earlier one where a file was seeded; back() below is
    // therefore the new line in both cases.
    ASSERT_EQ(log.size(), c.file.empty() ? 1u : 2u);
    EXPECT_NE(log.back().text.find(board.path("node1/missing.sys")), std::string::npos)
        << log.back().text;
  }
}

// A reginfo.txt that others can read is named once in the log, with the
// chmod that mends it; the run goes on as usual.
TEST(HostRegistrationMode, AReadableRegistrationFileIsWarnedOfOnceInTheLog) {
  HostBoard board;
  std::filesystem::permissions(board.path("reginfo.txt"), std::filesystem::perms::group_read | std::filesystem::perms::others_read,
                  std::filesystem::perm_options::add);
  board.writeNested("node1/drop.sys", doorSys({.node = "1"}));
  DoorRun door(board, {.carrier = Carrier::UnixSocket,
                       .arguments = {"--fd", "3", board.path("node1/drop.sys")},
                       .doorFd = 3});
  ASSERT_EQ(printable(door.readUntil(kChoicePrompt)), printable(kTitle));
  door.signal(SIGTERM);
  EXPECT_EQ(door.waitExit(), 0);
  std::vector<LogLine> log = door.logLines();
  ASSERT_EQ(log.size(), 3u);
  const std::string path = std::filesystem::canonical(board.path("reginfo.txt")).string();
  EXPECT_EQ(log[0].text, "Warning: " + path +
                             " (mode 0644) can be read by others than the door's account, and it "
                             "holds the sysop password.");
  EXPECT_EQ(log[1].text, "Mend it with: chmod 600 " + path);
  EXPECT_EQ(log[2].text, "Stopped by the host (terminate signal).");
}

}  // namespace
}  // namespace yarnspin::testing

