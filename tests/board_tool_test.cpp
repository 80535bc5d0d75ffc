// SPDX-License-Identifier: MIT
// yarnspin-board as a sysop runs it: new makes a board that the door, run as
// the board's account, uses; new never touches what is there and leaves no
// half-made board; check finds what the door would trip over, as the door's
// account, and shows what the door reads from a drop file.
#include "tests/support/board_tool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/door_harness.h"
#include "yarnspin_version.h"

namespace yarnspin::testing {
namespace {

namespace fs = std::filesystem;

// Each test runs the real yarnspin-board program as a child process and judges it by its exit
// status, its output and error text, and the files it leaves. Most runs go through runBoardTool;
// newBoard wraps it for the new command and feeds the password on standard input. The
// BoardAsNobody fixture has root make a board owned by nobody, which its tests then play on,
// check, or spoil in one way before checking. The tests of refused or broken runs look at the
// scratch directory afterwards, so that a half-made board or a leftover beside it fails them.
constexpr std::string_view kPassword = "open sesame";
// The door session waits for this row of 75 asterisks before it types its line and again after it.
const std::string kRuler(75, '*');

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The mode holds the permission bits with setuid, setgid and sticky, but not the file type.
struct FileState {
  std::uint32_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  bool operator==(const FileState&) const = default;
};

// Uses lstat, so a symlink is described itself and not its target. When that fails, the failure is
// recorded without ending the test, and the zeroed `st` gives mode 0 and owner 0.
FileState stateOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) ADD_FAILURE() << path << ": " << std::strerror(errno);
  // The mask drops the file type: a regular file's 0100644 becomes 0644, which the tests can
  // compare with directly.
  return {static_cast<std::uint32_t>(st.st_mode & 07777), st.st_uid, st.st_gid};
}

// Everything below `dir` (and `dir` itself): each name with its mode, owner
// and bytes, to tell that nothing was touched.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> all;
  auto add = [&all](const fs::path& path) {
    // The mode is written in decimal, so a root-owned file of mode 0644 holding "mine" and a line
    // feed becomes "420 0 mine" and the line feed.
    FileState state = stateOf(path.string());
    std::string entry = std::to_string(state.mode) + " " + std::to_string(state.owner);
    // symlink_status does not follow links, so a symlink adds its mode and owner but no bytes, and
    // a device behind one is not read.
    if (fs::is_regular_file(fs::symlink_status(path))) entry += " " + readFile(path.string());
    all[path.string()] = entry;
  };
  add(dir);
  // A symlink to a directory is not walked into; its own entry from the line above is all that is
  // recorded for it.
  if (fs::is_directory(fs::symlink_status(dir))) {
    for (const auto& entry : fs::recursive_directory_iterator(dir)) add(entry.path());
  }
  return all;
}

// A DOOR32.SYS of a local caller (comm type 0: standard input and output).
std::string door32Sys(std::string_view commType = "0", std::string_view handle = "0") {
  return std::string(commType) + "\r\n" + std::string(handle) +
         "\r\n38400\r\nYarnspin BBS\r\n7\r\nAnn Lee\r\nQuill\r\n30\r\n42\r\n1\r\n3\r\n";
}

// The password is the first line of `input`, with its line end; a test that wants it refused or
// missing passes its own. Options follow DIR on the command line.
ToolRun newBoard(const std::string& dir, std::vector<std::string> options = {},
                 std::string input = std::string(kPassword) + "\n") {
  std::vector<std::string> arguments{"new", dir};
  arguments.insert(arguments.end(), options.begin(), options.end());
  return runBoardTool(arguments, {.input = std::move(input)});
}

// The lines of `text` that start with `verdict` (and a space).
std::vector<std::string> linesOf(const std::string& text, std::string_view verdict) {
  std::vector<std::string> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // The added space makes the verdict match as a whole word: "problem" finds "problem story.ttl:
    // missing" but would not find "problems".
    if (line.starts_with(std::string(verdict) + " ")) found.push_back(line);
  }
  return found;
}

// Needs root, because it gives files to another account and runs programs as that account. Each
// test gets a new board, so a test may spoil its own freely.
class BoardAsNobody : public ::testing::Test {
 protected:
  // A skip or a failed ASSERT in SetUp keeps the test's body from running, so the bodies can rely
  // on `nobody` and `board` being set and the board being made.
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
    std::optional<SystemAccount> found = systemAccount("nobody");
    if (!found) GTEST_SKIP() << "this system has no account 'nobody'";
    nobody = *found;
    board = scratch.path("board");
    ToolRun made = newBoard(board, {"--owner", "nobody", "--title", "Night Shift"});
    ASSERT_EQ(made.status, 0) << made.err;
  }

  // The tool itself keeps running as the tester, here root, and is told to judge the board for
  // nobody.
  ToolRun check(std::vector<std::string> more = {}) {
    std::vector<std::string> arguments{"check", board, "--as", "nobody"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return runBoardTool(arguments);
  }

  OpenScratch scratch;
  SystemAccount nobody;
  std::string board;
};

TEST_F(BoardAsNobody, TheDoorRunAsTheOwnerStoresALineAndAdmitsThePasswordGivenToNew) {
  // The empty name stands for the board directory itself.
  for (std::string_view name : {"", "reginfo.txt", "story.ttl", "story.vir", "story.dat"}) {
    std::string path = name.empty() ? board : board + "/" + std::string(name);
    FileState state = stateOf(path);
    EXPECT_EQ(state.owner, nobody.uid) << path;
    EXPECT_EQ(state.group, nobody.gid) << path;
    // The directory is 0755, the password file 0600 so that other accounts cannot read it, and the
    // remaining files 0644.
    EXPECT_EQ(state.mode, name.empty() ? 0755u : name == "reginfo.txt" ? 0600u : 0644u) << path;
  }
  scratch.write("door32.sys", door32Sys());

  // The session goes through the menus: B opens the story for a line, "*" ends the entry, C asks
  // for the password, the first D leaves the Sysop Menu and the second ends the door. Each key is
  // sent only after the text that shows the door has got that far; a new step needs a readUntil of
  // its own.
  DoorAsAccount door(nobody, board, {"--stdio", scratch.path("door32.sys")});
  EXPECT_NE(door.readUntil("Enter Choice").find("Night Shift"), std::string::npos);
  door.send("B");
  door.readUntil(kRuler);
  door.send("A line from nobody\r");
  door.readUntil(kRuler);
  door.send("*");
  door.readUntil("Enter Choice");
  door.send("C");
  door.readUntil("Enter Password to Continue");
  door.send(std::string(kPassword) + "\r");
  door.readUntil("Sysop Menu");
  door.readUntil("Enter Choice");
  door.send("D");
  door.readUntil("Enter Choice");
  door.send("D");
  EXPECT_EQ(door.waitExit(), 0);

  // The record carries the drop file's real name, not the alias "Quill", and ends in a carriage
  // return and line feed.
  EXPECT_EQ(readFile(board + "/story.dat"), "\"Ann Lee\",\"A line from nobody\"\r\n");
  EXPECT_EQ(stateOf(board + "/story.dat").owner, nobody.uid);
  // A log owned by nobody shows that the door could create files in the directory as well as write
  // to those that new had made.
  EXPECT_EQ(stateOf(board + "/yarnspin.log").owner, nobody.uid);
}

TEST_F(BoardAsNobody, CheckPassesOnAFreshBoard) {
  ToolRun checked = check();
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
  // Comparing with an empty vector rather than testing for emptiness makes a failure print the
  // unexpected lines.
  EXPECT_EQ(linesOf(checked.out, "problem"), std::vector<std::string>{}) << checked.out;
  EXPECT_EQ(linesOf(checked.out, "warning"), std::vector<std::string>{}) << checked.out;
  EXPECT_NE(checked.out.find("ok " + board + ": nobody can enter, read and write it"),
            std::string::npos)
      << checked.out;
  EXPECT_NE(checked.out.find("ok board: no problem for the door run as nobody"), std::string::npos)
      << checked.out;
}

// One way to spoil a good board, and what check then says. In these cases a problem goes with exit
// status 1, and a warning alone with 0.
struct CheckFault {
  const char* name;
  std::function<void(const std::string& board)> spoil;
  int status;
  std::string line;  // the start of the one line that is not ok; {board} is the board
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CheckFault. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const CheckFault& c, std::ostream* os) {
  *os << c.name;
}

class CheckFaultTest : public BoardAsNobody, public ::testing::WithParamInterface<CheckFault> {};

// Replaces every "{board}", 7 characters long, with the real path, which is known only once the
// fixture has run. The search starts again from the front each time, so `board` must not itself
// contain "{board}" or the loop would not end.
std::string inBoard(std::string text, const std::string& board) {
  for (std::size_t at; (at = text.find("{board}")) != std::string::npos;) {
    text.replace(at, 7, board);
  }
  return text;
}

void writeFile(const std::string& path, std::string_view bytes) {
  // The temporary stream is closed at the end of the statement, so the bytes are in the file
  // before the next program is started.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// chown follows symlinks, so given a link this changes the target. A failure is recorded and the
// test goes on.
void changeOwner(const std::string& path, uid_t owner, gid_t group) {
  if (::chown(path.c_str(), owner, group) != 0)
    ADD_FAILURE() << path << ": " << std::strerror(errno);
}

// chmod sets the mode exactly as given; the tester's umask plays no part, as it would when
// creating a file.
void changeMode(const std::string& path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0) ADD_FAILURE() << path << ": " << std::strerror(errno);
}

// Each fault is the one line that is not ok, naming the file and the mend.
TEST_P(CheckFaultTest, IsTheOneLineThatIsNotOk) {
  const CheckFault& c = GetParam();
  // SetUp has already made a good board, so whatever check finds comes from this one change.
  c.spoil(board);
  ToolRun checked = check();
  EXPECT_EQ(checked.status, c.status) << checked.out << checked.err;
  std::vector<std::string> faults = linesOf(checked.out, "problem");
  // Problems and warnings are counted together, so a fault that brings a second line of either
  // kind fails the test too.
  for (const std::string& line : linesOf(checked.out, "warning")) faults.push_back(line);
  // The summary is a problem line of its own when there is a problem.
  std::erase_if(faults, [](const std::string& line) { return line.starts_with("problem board:"); });
  // Must be an ASSERT: with no fault found, faults[0] below would be out of range.
  ASSERT_EQ(faults.size(), 1u) << checked.out;
  std::string expected = inBoard(c.line, board);
  // Compares only the start, so a case may leave out the end of a long line. A line shorter than
  // expected is compared whole and simply differs.
  EXPECT_EQ(faults[0].substr(0, expected.size()), expected) << faults[0];
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CheckFaultTest,
    ::testing::Values(
        CheckFault{"DirectoryNotTheAccounts",
                   [](const std::string& board) {
                     // The log is made and given to nobody first, so that the directory is the one
                     // thing in the board that is not nobody's.
                     writeFile(board + "/yarnspin.log", "");
                     const SystemAccount nobody = *systemAccount("nobody");
                     changeOwner(board + "/yarnspin.log", nobody.uid, nobody.gid);
                     // With mode 0755 and root as owner, nobody can still enter and read the
                     // directory but not write in it.
                     changeOwner(board, 0, 0);
                   },
                   1,
                   "problem {board}: nobody cannot write in it: Permission denied; the door makes "
                   "story.dat, story.tmp, yarnspin.log and sysop-gate.dat there. Mend it with: "
                   "chown -R nobody: {board}"},
        CheckFault{"RegistrationReadableByOthers",
                   [](const std::string& board) { changeMode(board + "/reginfo.txt", 0644); }, 0,
                   "warning reginfo.txt: others than its owner can read it (mode 0644), and it "
                   "holds the sysop password. Mend it with: chmod 600 {board}/reginfo.txt"},
        CheckFault{"SamplePassword",
                   [](const std::string& board) { writeFile(board + "/reginfo.txt", "sysop\r\n"); },
                   0, "warning reginfo.txt: the sysop password is the sample board's \"sysop\""},
        CheckFault{"TitleMissing",
                   [](const std::string& board) { fs::remove(board + "/story.ttl"); }, 1,
                   "problem story.ttl: missing; the door's start fails. Mend it with: printf"},
        CheckFault{"StoryTorn",
                   [](const std::string& board) {
                     // The whole record is 19 bytes: 9 for the quoted name, 1 for the comma, 7 for
                     // the quoted word and 2 for the line end. The torn one after it is 10: 5, 1
                     // and 4. These are the 10 bytes and the "truncate -s 19" in the expected
                     // line, so changing this text changes both numbers.
                     writeFile(board + "/story.dat", "\"Ann Lee\",\"whole\"\r\n\"Bob\",\"tor");
                   },
                   0,
                   "warning story.dat: its last record is torn: 10 bytes after the last whole "
                   "record, which the next line stored cuts off. Mend it with: truncate -s 19 "
                   "{board}/story.dat"},
        CheckFault{"StoryNotTheAccounts",
                   [](const std::string& board) { changeOwner(board + "/story.dat", 0, 0); }, 1,
                   "problem story.dat: nobody can read it (0 records) but not write it: "
                   "Permission denied; no line can be stored. Mend it with: chown -R nobody: "
                   "{board}"},
        CheckFault{"RegistrationNotTheAccounts",
                   [](const std::string& board) { changeOwner(board + "/reginfo.txt", 0, 0); }, 1,
                   "problem reginfo.txt: nobody cannot read it: Permission denied; the door's "
                   "start fails. Mend it with: chown -R nobody: {board}"},
        CheckFault{"StoryADevice",
                   [](const std::string& board) {
                     // The file must go first, since creating a symlink fails where a name already
                     // exists.
                     fs::remove(board + "/story.dat");
                     // /dev/zero can be opened and read by any account but has no end, so check
                     // has to tell by the file's type and not by reading it through.
                     fs::create_symlink("/dev/zero", board + "/story.dat");
                   },
                   1,
                   "problem story.dat: nobody cannot read it: a character device, not a regular "
                   "file (Path/File access error)"}),
    [](const ::testing::TestParamInfo<CheckFault>& p) { return std::string(p.param.name); });

TEST_F(BoardAsNobody, OnlyRootNamesAnotherAccount) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"check", board, "--as", "root"},
        std::vector<std::string>{"new", scratch.path("other"), "--owner", "root"}}) {
    // Both commands run as nobody and get a password, so a missing password cannot be the reason
    // for the refusal. Status 2 is also what an unknown command gives.
    ToolRun run = runBoardTool(arguments, {.input = "pw\n", .as = nobody});
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_NE(run.err.find("needs root"), std::string::npos) << run.err;
  }
  // The refusal must come before anything is made.
  EXPECT_FALSE(fs::exists(scratch.path("other")));
}

TEST(BoardCheck, ShowsWhatTheDoorReadsFromTheDropFile) {
  OpenScratch scratch;
  ASSERT_EQ(newBoard(scratch.path("board")).status, 0);
  // Comm type 2 with handle 5, which check must report as the socket on descriptor 5.
  scratch.write("DOOR32.SYS", door32Sys("2", "5"));
  ToolRun checked = runBoardTool({"check", scratch.path("board"), scratch.path("DOOR32.SYS")});
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
  EXPECT_NE(checked.out.find("ok drop file: " + scratch.path("DOOR32.SYS") +
                             ": a DOOR32.SYS\n"
                             "ok caller: real name \"Ann Lee\", alias \"Quill\""),
            std::string::npos)
      << checked.out;
  EXPECT_NE(checked.out.find("ok node: 3\nok minutes left: 42"), std::string::npos) << checked.out;
  EXPECT_NE(checked.out.find("ok line: the socket on descriptor 5"), std::string::npos)
      << checked.out;

  // A DOOR.SYS for COM1 with no device named for it: the door would not start.
  std::string doorSys = "COM1:\r\n19200\r\n";
  for (int line = 3; line <= 9; ++line) doorSys += "1\r\n";
  scratch.write("DOOR.SYS", doorSys + "Ann Lee\r\n");
  checked = runBoardTool({"check", scratch.path("board"), scratch.path("DOOR.SYS")},
                         {.environment = {{"YARNSPIN_COM1", ""}}});
  // The drop file itself is still read and reported as ok; it is the line that cannot be opened
  // that makes the status 1.
  EXPECT_EQ(checked.status, 1) << checked.out;
  EXPECT_NE(checked.out.find("ok drop file: " + scratch.path("DOOR.SYS") + ": a DOOR.SYS\n"),
            std::string::npos)
      << checked.out;
  EXPECT_NE(checked.out.find("problem line: door.sys: " + scratch.path("DOOR.SYS") +
                             ": COM1: names a serial port, but YARNSPIN_COM1 does not name its "
                             "device; start the door with --stdio"),
            std::string::npos)
      << checked.out;
}

// Something to put at `dir`, which does not exist when `make` is called.
struct Occupied {
  const char* name;
  std::function<void(const std::string& dir)> make;
};

void PrintTo(const Occupied& c, std::ostream* os) {
  *os << c.name;
}

class NewOverWhatIsThere : public ::testing::TestWithParam<Occupied> {};

// An existing board, or anything else at DIR, is never touched, and nothing
// is left beside it.
TEST_P(NewOverWhatIsThere, ChangesNothing) {
  OpenScratch scratch;
  const std::string dir = scratch.path("board");
  GetParam().make(dir);
  std::map<std::string, std::string> before = snapshot(dir);
  // The snapshot covers what is at `dir`, and the names cover what lies beside it, where a
  // leftover of the refused run would show.
  std::vector<std::string> names = scratch.names();
  // The title and password differ from those newBoard gives by default, so writing over the
  // existing board would change its bytes.
  ToolRun run = newBoard(dir, {"--title", "Other"}, "another password\n");
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.err.find("nothing was made"), std::string::npos) << run.err;
  EXPECT_EQ(snapshot(dir), before);
  EXPECT_EQ(scratch.names(), names);
}

INSTANTIATE_TEST_SUITE_P(
    Occupied, NewOverWhatIsThere,
    ::testing::Values(
        Occupied{"ABoard", [](const std::string& dir) { ASSERT_EQ(newBoard(dir).status, 0); }},
        Occupied{"ADirectoryWithAFile",
                 [](const std::string& dir) {
                   fs::create_directory(dir);
                   writeFile(dir + "/notes.txt", "mine\n");
                 }},
        Occupied{"AHiddenFile",
                 [](const std::string& dir) {
                   fs::create_directory(dir);
                   // The directory holds only a dot file, which an emptiness test that passes over
                   // hidden names would miss.
                   writeFile(dir + "/.profile", "");
                 }},
        Occupied{"AFile", [](const std::string& dir) { writeFile(dir, "not a board\n"); }},
        Occupied{"ASymlinkToAnEmptyDirectory",
                 [](const std::string& dir) {
                   fs::create_directory(dir + ".real");
                   // The target is empty, yet the run must be refused because the link itself
                   // takes the name. A real empty directory is accepted, as the next test shows.
                   fs::create_directory_symlink(dir + ".real", dir);
                 }}),
    [](const ::testing::TestParamInfo<Occupied>& p) { return std::string(p.param.name); });

TEST(BoardNew, MakesTheBoardInAnEmptyDirectoryWithThePasswordAndTitleAsTheDoorReadsThem) {
  OpenScratch scratch;
  const std::string dir = scratch.path("board");
  fs::create_directory(dir);
  // The comma in both values forces quotes round them in the files, or each would read back as two
  // fields. The carriage return and line feed that end the input are not part of the password.
  ToolRun run = newBoard(dir, {"--title", "Night Shift, Again"}, "pass, word\r\n");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(readFile(dir + "/reginfo.txt"), "\"pass, word\"\r\n");
  EXPECT_EQ(readFile(dir + "/story.ttl"), "\"Night Shift, Again\"\r\n");
  EXPECT_EQ(readFile(dir + "/story.vir"), "");
  EXPECT_EQ(readFile(dir + "/story.dat"), "");
  EXPECT_NE(run.out.find("made the board " + dir), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("yarnspin-board check " + dir + " --as USER"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("type it between them"), std::string::npos) << run.out;
  // Nothing but the board remains, so whatever the tool used while making it is gone.
  EXPECT_EQ(scratch.names(), std::vector<std::string>{"board"});
}

TEST(BoardNew, RefusesAPasswordItCannotStoreAndMakesNothing) {
  // In turn: an empty line, no input at all, a password with double quotes, and one with the
  // control byte 26. The hex escape ends before the "z", which is not a hex digit.
  for (const std::string& input :
       std::vector<std::string>{"\n", "", "\"quoted\"\n", "ctrl\x1az\n"}) {
    OpenScratch scratch;
    ToolRun run = newBoard(scratch.path("board"), {}, input);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("nothing was made"), std::string::npos) << run.err;
    // printable shows control bytes as numbers, so the first input appears as "<10>" and the last
    // one's control byte as "<26>".
    EXPECT_EQ(scratch.names(), std::vector<std::string>{}) << printable(input);
  }
}

// A run that fails midway or is killed before the rename leaves no board;
// a failure leaves nothing beside it either.
TEST(BoardNew, AnInterruptedRunLeavesNoBoard) {
  YARNSPIN_SKIP_UNDER_QEMU("strace sees qemu, not the program it runs");
  const std::string strace = stracePath();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed (Debian: apt install strace)";
  // Options the tester has set are kept, with the leak setting added after them.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // The leak check at exit cannot run under a tracer.
  std::map<std::string, std::string> environment{
      {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0"}};
  // `inject` is an strace expression that makes a chosen system call fail or brings a signal;
  // `killed` tells which of the two outcomes to expect.
  struct Case {
    std::string inject;
    bool killed;
  };
  // "when=3" lets two fsync calls succeed and fails the third, so the run breaks off with part of
  // its work done; "when=2" does the same for the second fchmod. Both rename calls are named
  // because a C library may use either one.
  for (const Case& c : {Case{"inject=fsync:error=EIO:when=3", false},
                        Case{"inject=fchmod:error=EPERM:when=2", false},
                        Case{"inject=rename,renameat2:signal=SIGKILL", true}}) {
    OpenScratch scratch;
    const std::string dir = scratch.path("board");
    // strace writes its trace to /dev/null instead of standard error, which keeps run.err to the
    // tool's own messages.
    ToolRun run =
        runBoardTool({"new", dir}, {.input = "pw\n",
                                    .runner = {strace, "-qqq", "-o", "/dev/null", "-e", c.inject},
                                    .environment = environment});
    EXPECT_FALSE(fs::exists(dir)) << c.inject;
    if (c.killed) {
      // SIGKILL cannot be caught, so the tool has no chance to clean up. The scratch directory's
      // names are therefore compared only in the other branch.
      EXPECT_EQ(run.signal, SIGKILL) << c.inject << ": " << run.err;
    } else {
      EXPECT_EQ(run.status, 1) << c.inject;
      EXPECT_NE(run.err.find("nothing was made"), std::string::npos) << run.err;
      EXPECT_EQ(scratch.names(), std::vector<std::string>{}) << c.inject;
    }
  }
}

// On a terminal the password is asked twice and never echoed.
TEST(BoardNew, AsksTwiceOnATerminalWithoutEcho) {
  struct Case {
    std::string first;
    std::string again;
    int status;
  };
  // The second pair differs in its last character alone, so the comparison must cover the whole
  // password.
  for (const Case& c : {Case{"s3cret", "s3cret", 0}, Case{"s3cret", "s3cre7", 1}}) {
    OpenScratch scratch;
    const std::string dir = scratch.path("board");
    int master = -1;
    // The child gets the new terminal as its standard input, output and error, and the parent
    // holds the other end in `master`.
    pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::execl(YARNSPIN_BOARD_PATH, YARNSPIN_BOARD_PATH, "new", dir.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    UniqueFd terminal(master);
    std::string shown;
    // Collects output in `shown` and searches all of it, so text that came with an earlier read
    // still counts. Returns false when 10 seconds pass in one call or the terminal closes.
    auto showsUntil = [&](std::string_view text) {
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (shown.find(text) == std::string::npos) {
        pollfd fd{terminal.get(), POLLIN, 0};
        if (::poll(&fd, 1, remainingMs(deadline)) <= 0) return false;
        char buffer[512];
        ssize_t got = ::read(terminal.get(), buffer, sizeof buffer);
        // On Linux, reading the parent's end fails once the child has closed its own, so an error
        // here is taken as the end of output like a zero.
        if (got <= 0) return false;
        shown.append(buffer, static_cast<std::size_t>(got));
      }
      return true;
    };
    ASSERT_TRUE(showsUntil("Sysop password: ")) << shown;
    // A carriage return is what the Return key sends.
    std::string line = c.first + "\r";
    ASSERT_EQ(::write(terminal.get(), line.data(), line.size()), ssize_t(line.size()));
    ASSERT_TRUE(showsUntil("Again: ")) << shown;
    line = c.again + "\r";
    ASSERT_EQ(::write(terminal.get(), line.data(), line.size()), ssize_t(line.size()));
    // The result is left unchecked because the terminal closing, which returns false, is an
    // expected end. Reading on before the wait also keeps the child from blocking on output that
    // nobody takes.
    showsUntil("\n\n");  // to its end: the terminal closes
    int status = 0;
    ::waitpid(pid, &status, 0);
    // An exit status exists only for a child that ended by itself; one ended by a signal stops the
    // test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status) << shown;
    // "s3cre" begins both passwords, so an echo of either one is caught.
    EXPECT_EQ(shown.find("s3cre"), std::string::npos) << shown;
    if (c.status == 0) {
      // A password without a comma is stored without quotes, unlike "pass, word" above.
      EXPECT_EQ(readFile(dir + "/reginfo.txt"), "s3cret\r\n");
    } else {
      EXPECT_NE(shown.find("differ"), std::string::npos) << shown;
      EXPECT_FALSE(fs::exists(dir));
    }
  }
}

TEST(BoardTool, AnswersHelpAndVersionAndRefusesABadCommandLine) {
  ToolRun help = runBoardTool({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: yarnspin-board new DIR")) << help.out;
  ToolRun version = runBoardTool({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "yarnspin-board (Yarnspin) " + std::string(kVersion) + "\n");
  ToolRun bad = runBoardTool({"make", "board"});
  // Status 2 marks a command line that is refused, against 1 for a run that was understood but
  // failed. The message goes to standard error, leaving standard output empty.
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_TRUE(
      bad.err.starts_with("yarnspin-board: unknown command 'make' (new or check)\n"
                          "Usage: yarnspin-board"))
      << bad.err;
}

// make demo's board keeps its password from others, as the door asks.
TEST(DemoBoard, ItsPasswordFileIsTheOwnersAlone) {
  OpenScratch scratch;
  const std::string dir = scratch.path("demo");
  ASSERT_EQ(
      std::system(
          (std::string(YARNSPIN_SOURCE_DIR) + "/tools/demo-board " + dir + " >/dev/null").c_str()),
      0);
  // Checked on the file itself first, then through the tool's own eyes.
  EXPECT_EQ(stateOf(dir + "/reginfo.txt").mode, 0600u);
  // Runs without --as, so root is not needed. The status is not tested: the one thing that matters
  // here is that the warning about other readers is absent.
  ToolRun checked = runBoardTool({"check", dir});
  EXPECT_EQ(checked.out.find("others than its owner can read it"), std::string::npos)
      << checked.out;
}

}  // namespace
}  // namespace yarnspin::testing
