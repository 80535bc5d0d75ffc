// SPDX-License-Identifier: MIT
// What guards the board from a hostile caller or a hostile neighbour: the
// sysop password's cost, the door's own files that never follow a symlink,
// the story's mode, and no core dumps of a process that holds the password.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/story_nodes.h"
#include "tests/support/door_harness.h"
#include "tests/support/sysop_screens.h"

namespace yarnspin::testing {
namespace {

namespace fs = std::filesystem;

// A directory outside the board, removed when the test ends.
class Outside {
 public:
  Outside() {
    std::string pattern = (fs::temp_directory_path() / "yarnspin-outside-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    dir_ = pattern;
  }
  Outside(const Outside&) = delete;
  Outside& operator=(const Outside&) = delete;
  ~Outside() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // Writes the file with `mode`.
  void write(const std::string& name, const std::string& bytes, fs::perms mode) const {
    std::ofstream(path(name), std::ios::binary | std::ios::trunc) << bytes;
    fs::permissions(path(name), mode);
  }
  std::string read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

 private:
  std::string dir_;
};

fs::perms modeOf(const std::string& path) {
  return fs::status(path).permissions() & fs::perms::mask;
}

const std::string kStory = storyRecord("Ann Lee", "The first line") +
                           storyRecord("Bob Ray", "The second line") +
                           storyRecord("Cy Dean", "The third line");
const std::string kKept =
    storyRecord("Ann Lee", "The first line") + storyRecord("Cy Dean", "The third line");
const std::string kTemplate = storyRecord("The Sysop", "Chapter two begins here.");

enum class Operation { DeclinedPass, ConfirmedPass, Reset };

// At the sysop menu: a deletion pass that deletes the second line and is
// then confirmed or declined, or a reset to the title "New Tale". Returns
// what was shown up to the next menu's choice prompt.
std::string runOperation(DoorRun& door, Operation operation) {
  std::string shown;
  if (operation == Operation::Reset) {
    door.send("C");
    auto next = door.tryReadUntilAny({kTitlePrompt, kChoicePrompt}, 10s);
    if (!next) return "";
    shown = next->second;
    if (next->first == 1) return shown;
    door.send("New Tale\r");
    return shown + door.readUntil(kChoicePrompt);
  }
  door.send("B");
  for (const char* answer : {"n", "y", "n"}) {
    shown += door.readUntil(kDeleteQuestion);
    door.send(answer);
  }
  shown += door.readUntil(kFinalQuestion);
  door.send(operation == Operation::ConfirmedPass ? "y" : "n");
  return shown + door.readUntil(kChoicePrompt);
}

struct LinkCase {
  const char* name;
  Operation operation;
  friend void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }
};

class PlantedLinkTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(PlantedLinkTest, NothingOutsideTheBoardIsWritten) {
  const LinkCase& c = GetParam();
  Board board;
  Outside outside;
  const std::string precious = "Someone else's file\r\n";
  outside.write("scratch-target", precious, fs::perms::owner_read | fs::perms::owner_write);
  outside.write("title-target", precious, fs::perms::owner_read | fs::perms::owner_write);
  board.write("story.dat", kStory);
  board.write("story.vir", kTemplate);
  DoorRun door(board);
  EXPECT_EQ(door.readUntil(kChoicePrompt), mainMenuScreen("Test Story"));
  // Planted while the door runs, under the names of the files it replaces:
  // story.tmp, which a pass replaces once the sysop has answered, and for a
  // reset story.ttl (the door read its title at start-up).
  const bool reset = c.operation == Operation::Reset;
  fs::create_symlink(outside.path("scratch-target"), board.path("story.tmp"));
  if (reset) {
    board.remove("story.ttl");
    fs::create_symlink(outside.path("title-target"), board.path("story.ttl"));
  }
  openSysopMenu(door);
  std::string shown = runOperation(door, c.operation);
  endRun(door, shown);

  for (const char* target : {"scratch-target", "title-target"}) {
    EXPECT_EQ(outside.read(target), precious) << target << " was written through a link";
    EXPECT_EQ(modeOf(outside.path(target)), fs::perms::owner_read | fs::perms::owner_write);
  }
  // The story is whole, the old one or the new one, and the title a file of
  // the board's own.
  std::string story = board.read("story.dat");
  std::string changed = c.operation == Operation::Reset ? kTemplate : kKept;
  EXPECT_TRUE(story == kStory || (c.operation != Operation::DeclinedPass && story == changed))
      << printable(story);
  // The file that the operation replaced is one of the board's own now.
  const std::string replaced = reset ? "story.ttl" : "story.tmp";
  EXPECT_FALSE(fs::is_symlink(board.path(replaced))) << replaced << " is still a link";
  std::string title = board.read("story.ttl");
  EXPECT_TRUE(title == "Test Story\r\n" || title == "New Tale\r\n") << printable(title);
}

INSTANTIATE_TEST_SUITE_P(Operations, PlantedLinkTest,
                         ::testing::Values(LinkCase{"DeclinedPass", Operation::DeclinedPass},
                                           LinkCase{"ConfirmedPass", Operation::ConfirmedPass},
                                           LinkCase{"Reset", Operation::Reset}),
                         [](const ::testing::TestParamInfo<LinkCase>& p) {
                           return std::string(p.param.name);
                         });

TEST(StoryMode, AConfirmedPassKeepsTheStorysMode) {
  Board board;
  board.write("story.dat", kStory);
  fs::permissions(board.path("story.dat"), fs::perms::owner_read | fs::perms::owner_write);
  DoorRun door(board);
  enterSysopMenu(door);
  std::string shown = runOperation(door, Operation::ConfirmedPass);
  EXPECT_TRUE(shown.ends_with(kFinalQuestion + "y\n\r" + sysopMenuScreen())) << printable(shown);
  leaveDoor(door);
  EXPECT_EQ(board.read("story.dat"), kKept);
  EXPECT_EQ(modeOf(board.path("story.dat")), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(StoryMode, AResetFromALinkedTemplateCopiesItUnderTheStorysMode) {
  // The sysop may keep the template anywhere and link story.vir to it; the
  // new story takes the old story's mode, not the template's.
  Board board;
  Outside outside;
  outside.write("template", kTemplate, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(outside.path("template"), board.path("story.vir"));
  board.write("story.dat", kStory);
  const fs::perms storyMode =
      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(board.path("story.dat"), storyMode);
  DoorRun door(board);
  enterSysopMenu(door);
  EXPECT_EQ(printable(runOperation(door, Operation::Reset)),
            printable("C\n\r" + kTitlePrompt + "New Tale\r" + sysopMenuScreen()));
  leaveDoor(door);
  EXPECT_EQ(board.read("story.dat"), kTemplate);
  EXPECT_EQ(modeOf(board.path("story.dat")), storyMode);
  EXPECT_TRUE(fs::is_symlink(board.path("story.vir")));
  EXPECT_EQ(outside.read("template"), kTemplate);
}

TEST(CoreDumps, AreOffForTheDoor) {
  // The door holds the sysop password: whatever limit it is started with,
  // it dumps no core.
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_CORE, &before), 0);
  if (before.rlim_max == 0) GTEST_SKIP() << "core dumps are off for every process here";
  rlimit allowed = before;
  allowed.rlim_cur = before.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_CORE, &allowed), 0);
  Board board;
  // The sanitizers turn core dumps off by themselves unless told not to.
  DoorOptions options;
  for (const char* variable : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
    const char* value = std::getenv(variable);
    options.environment[variable] = std::string(value ? value : "") + ":disable_coredump=0";
  }
  DoorRun door(board, options);
  setrlimit(RLIMIT_CORE, &before);
  EXPECT_EQ(door.readUntil(kChoicePrompt), mainMenuScreen("Test Story"));
  std::ifstream limits("/proc/" + std::to_string(door.pid()) + "/limits");
  std::string line, soft;
  while (std::getline(limits, line)) {
    if (!line.starts_with("Max core file size")) continue;
    std::istringstream fields(line.substr(std::string("Max core file size").size()));
    fields >> soft;
  }
  EXPECT_EQ(soft, "0") << "the door may dump core";
  door.send("D");
  EXPECT_EQ(door.waitExit(), 0);
}

// At the main menu: C, then `answer` and Enter at the password prompt.
// The calendar time as the gate's state file holds it: milliseconds since 1970.
long long calendarMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void answerPassword(DoorRun& door, const std::string& answer, std::string& shown) {
  door.send("C");
  shown += door.readUntil(kPasswordPrompt);
  door.send(answer + "\r");
}

TEST(PasswordGuess, AWrongAnswerIsToldAtOnceThenCostsTwoSecondsAndDropsWhatIsTypedMeanwhile) {
  Board board;
  DoorRun door(board);
  std::string shown = door.readUntil(kChoicePrompt);
  door.send("C");
  shown += door.readUntil(kPasswordPrompt);
  auto answered = std::chrono::steady_clock::now();
  door.send("guess\r");
  // The refusal comes before the wait; a C typed during the wait would open
  // the password prompt again if the menu took it.
  EXPECT_EQ(printable(door.readUntil("Wrong Password Input\r")),
            printable("Wrong Password Input\r"));
  door.send("C");
  std::string menu = door.readUntil(kChoicePrompt, 10s);
  auto waited = std::chrono::steady_clock::now() - answered;
  EXPECT_EQ(printable(menu), printable(mainMenuScreen("Test Story")));
  EXPECT_GE(waited, 1990ms) << "the main menu came before the two seconds were over";
  EXPECT_EQ(printable(door.readFor(300ms)), "") << "a key typed while the door waited was taken";
  if (HasFailure()) return;
  // The right answer still opens the sysop menu.
  answerPassword(door, "secret", shown);
  EXPECT_EQ(printable(door.readUntil(kChoicePrompt, 10s)), printable(sysopMenuScreen()));
  leaveDoor(door);
  EXPECT_EQ(door.console(), "");
}

TEST(PasswordGuess, TheBoardsFifthWrongAnswerClosesTheGateUntilItsFileIsDeleted) {
  // Four wrong answers of the last minutes on node 3 are in the gate's file.
  Board board;
  const long long now = calendarMillis();
  std::string earlier;
  for (int i = 0; i < 4; ++i) earlier += "failure " + std::to_string(now - 60000 + i) + " 3\n";
  board.write("sysop-gate.dat", earlier);
  DoorRun door(board);
  std::string shown = door.readUntil(kChoicePrompt);
  const std::string refused = "Wrong Password Input\r" + mainMenuScreen("Test Story");
  answerPassword(door, "guess", shown);
  EXPECT_EQ(printable(door.readUntil(kChoicePrompt, 10s)), printable(refused));
  // Closed: the right password is refused as a wrong one.
  answerPassword(door, "secret", shown);
  EXPECT_EQ(printable(door.readUntil(kChoicePrompt, 10s)), printable(refused));
  board.remove("sysop-gate.dat");
  answerPassword(door, "secret", shown);
  EXPECT_EQ(printable(door.readUntil(kChoicePrompt, 10s)), printable(sysopMenuScreen()));
  leaveDoor(door);
  // The classic start-up names no node.
  EXPECT_EQ(door.console(),
            "The sysop password gate is closed for 10 minutes, for every node: 5 wrong passwords "
            "within 10 minutes, from node 3 and an unknown node.\r\n");
}

TEST(PasswordGuess, WrongAnswersOnSeveralNodesAtOnceAreToldInTurnsAndCountedForTheBoard) {
  // Two wrong answers from node 5 are on record; three callers on nodes 1 to 3
  // answer wrongly at once: the fifth closes the gate, and the refusals take
  // turns: the first is told at once, the others once its turn is over, and
  // each then costs its two seconds, so the last menu comes four seconds on.
  HostBoard board;
  const long long now = calendarMillis();
  board.write("sysop-gate.dat", "failure " + std::to_string(now - 1000) + " 5\nfailure " +
                                    std::to_string(now - 900) + " 5\n");
  std::vector<std::unique_ptr<DoorRun>> doors;
  for (int node = 1; node <= 3; ++node) {
    std::string drop = "node" + std::to_string(node) + "/drop.sys";
    board.writeNested(drop, doorSys({.node = std::to_string(node)}));
    doors.push_back(
        std::make_unique<DoorRun>(board, DoorOptions{.carrier = Carrier::UnixSocket,
                                                     .arguments = {"--fd", "3", board.path(drop)},
                                                     .doorFd = 3}));
    doors.back()->readUntil(kChoicePrompt);
    doors.back()->send("C");
    doors.back()->readUntil(kPasswordPrompt);
  }
  auto answered = std::chrono::steady_clock::now();
  for (auto& door : doors) door->send("guess\r");
  for (auto& door : doors) {
    EXPECT_EQ(printable(door->readUntil(kChoicePrompt, 15s)),
              printable("Wrong Password Input\r" + hostScreen(mainMenuScreen("Test Story"))));
  }
  EXPECT_GE(std::chrono::steady_clock::now() - answered, 4s);
  for (auto& door : doors) {
    door->send("D");
    EXPECT_EQ(door->waitExit(), 0);
  }
  std::vector<std::string> gateLines;
  for (const LogLine& line : doors[0]->logLines()) {
    if (line.text.starts_with("The sysop password gate")) gateLines.push_back(line.text);
  }
  EXPECT_EQ(gateLines, std::vector<std::string>{
                           "The sysop password gate is closed for 10 minutes, for every node: 5 "
                           "wrong passwords within 10 minutes, from nodes 1, 2, 3, 5."});
}

// A next-turn far ahead (a calendar put back, a damaged file) costs the
// refusal one turn at most: it comes within seconds, not minutes.
TEST(PasswordGuess, AFarNextTurnInTheGatesFileDelaysTheRefusalOneTurnAtMost) {
  Board board;
  board.write("sysop-gate.dat",
              "next-turn " + std::to_string(calendarMillis() + 9 * 60 * 1000) + "\n");
  DoorRun door(board);
  std::string shown = door.readUntil(kChoicePrompt);
  answerPassword(door, "guess", shown);
  const auto answered = std::chrono::steady_clock::now();
  EXPECT_EQ(printable(door.readUntil("Wrong Password Input\r", 60s)),
            printable("Wrong Password Input\r"));
  EXPECT_LT(std::chrono::steady_clock::now() - answered, 60s);
  EXPECT_EQ(printable(door.readUntil(kChoicePrompt, 10s)), printable(mainMenuScreen("Test Story")));
  door.send("D");
  EXPECT_EQ(door.readToEnd(), "D\n\r");
  EXPECT_EQ(door.waitExit(), 0);
}

// A refusal that waits its turn behind other nodes' refusals waits on the
// caller's line: the host's hang-up signal or the caller hanging up ends the
// door then, in order.
TEST(PasswordGuess, AHangUpWhileARefusalWaitsItsTurnEndsTheDoor) {
  for (bool bySignal : {true, false}) {
    SCOPED_TRACE(bySignal ? "SIGHUP" : "hang-up");
    HostBoard board;
    const long long now = calendarMillis();
    board.write("sysop-gate.dat", "next-turn " + std::to_string(now + 9 * 60 * 1000) + "\n");
    board.writeNested("node6/drop.sys", doorSys({.node = "6"}));
    DoorRun door(board, {.carrier = Carrier::UnixSocket,
                         .arguments = {"--fd", "3", board.path("node6/drop.sys")},
                         .doorFd = 3});
    door.readUntil(kChoicePrompt);
    door.send("C");
    door.readUntil(kPasswordPrompt);
    door.send("guess\r");
    // The answer is counted before its wait.
    const auto giveUp = std::chrono::steady_clock::now() + 10s;
    while (board.read("sysop-gate.dat").find(" 6\n") == std::string::npos &&
           std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_NE(board.read("sysop-gate.dat").find(" 6\n"), std::string::npos);
    if (bySignal) {
      door.signal(SIGHUP);
    } else {
      door.hangUp();
    }
    EXPECT_EQ(door.waitExit(10s), 0) << "the door waited for its turn";
  }
}

// The peak of the process's resident memory in KiB (VmHWM); -1 when it
// cannot be read.
long peakMemoryKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

// A gate file that is a symlink (here to a device that never ends) is never
// followed: the right password admits nobody, the log says why, and the
// door reads nothing of the device.
TEST(PasswordGuess, AGateFileThatIsALinkAdmitsNobodyAndIsNeverRead) {
  HostBoard board;
  fs::create_symlink("/dev/zero", board.path("sysop-gate.dat"));
  board.writeNested("node4/drop.sys", doorSys({.node = "4"}));
  DoorRun door(board, {.carrier = Carrier::UnixSocket,
                       .arguments = {"--fd", "3", board.path("node4/drop.sys")},
                       .doorFd = 3});
  const std::string menu = hostScreen(mainMenuScreen("Test Story"));
  EXPECT_EQ(printable(door.readUntil(kChoicePrompt)), printable(menu));
  door.send("C");
  door.readUntil(kPasswordPrompt);
  door.send("secret\r");
  EXPECT_EQ(printable(door.readUntil(kChoicePrompt, 20s)), printable(menu));
  const long peak = peakMemoryKib(door.pid());
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 256 * 1024) << "the door's memory grew to " << peak << " KiB";
  door.send("D");
  EXPECT_EQ(door.waitExit(), 0);
  std::vector<LogLine> log = door.logLines();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].text, "sysop-gate.dat: " + board.realDir() +
                             "/sysop-gate.dat: a symbolic link, not a regular file (Path/File "
                             "access error) in password gate");
  EXPECT_TRUE(fs::is_symlink(board.path("sysop-gate.dat")));
}

// A small tmpfs mounted over a board's directory, holding the board's files
// again, then filled up; unmounted when it goes.
class FullBoard {
 public:
  explicit FullBoard(const Board& board) : dir_(board.dir()) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      files[entry.path().filename().string()] = board.read(entry.path().filename().string());
    }
    if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=256k,mode=0700") != 0) {
      failure_ = std::strerror(errno);
      return;
    }
    mounted_ = true;
    for (const auto& [name, bytes] : files) board.write(name, bytes);
    fs::permissions(board.path("reginfo.txt"), fs::perms::owner_read | fs::perms::owner_write);
    // Filled to its last byte: no more data and no new block for any file.
    int fd = ::open(board.path("filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const std::string block(4096, 'f');
    while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
    }
    while (fd >= 0 && ::write(fd, block.data(), 1) > 0) {
    }
    if (fd >= 0) ::close(fd);
  }
  FullBoard(const FullBoard&) = delete;
  FullBoard& operator=(const FullBoard&) = delete;
  ~FullBoard() {
    if (mounted_ && ::umount(dir_.c_str()) != 0) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  // Why the tmpfs could not be mounted; empty once it is.
  const std::string& failure() const { return failure_; }

 private:
  std::string dir_;
  bool mounted_ = false;
  std::string failure_;
};

// With no gate file yet and the disk full, a wrong answer cannot be counted
// for the board: it is refused and costs its two seconds as ever, the
// console says the board's count was not kept, and the right password then
// opens the sysop menu, so that the sysop can get in to make room.
TEST(PasswordGuess, OnAFullDiskTheRightPasswordAdmitsAfterAWrongAnswerThatCouldNotBeCounted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
  Board board;
  FullBoard full(board);
  if (!full.failure().empty()) GTEST_SKIP() << "cannot mount a tmpfs here: " << full.failure();
  ASSERT_FALSE(board.exists("sysop-gate.dat"));
  DoorRun door(board);
  std::string shown = door.readUntil(kChoicePrompt);
  answerPassword(door, "guess", shown);
  EXPECT_EQ(printable(door.readUntil(kChoicePrompt, 10s)),
            printable("Wrong Password Input\r" + mainMenuScreen("Test Story")));
  answerPassword(door, "secret", shown);
  EXPECT_EQ(printable(door.readUntil(kChoicePrompt, 10s)), printable(sysopMenuScreen()));
  leaveDoor(door);
  const std::string console = door.console();
  const std::string notKept =
      "The board's count of wrong sysop passwords could not be kept, only this call's own limit "
      "holds: sysop-gate.dat: " +
      fs::canonical(board.dir()).string() +
      "/sysop-gate.dat: No space left on device (Disk full)\r\n";
  EXPECT_EQ(console, notKept + notKept);
}

TEST(PasswordGuess, TheThirdWrongAnswerOfARunEndsItInOrder) {
  // Three wrong answers in one run, a right one among them: the third ends
  // the run. No answer is ever written down.
  Board board;
  DoorRun door(board);
  std::string shown = door.readUntil(kChoicePrompt);
  answerPassword(door, "guess-one-7Qx", shown);
  shown += door.readUntil(kChoicePrompt, 10s);
  answerPassword(door, "secret", shown);
  EXPECT_EQ(printable(door.readUntil(kChoicePrompt, 10s)), printable(sysopMenuScreen()));
  door.send("D");
  shown += door.readUntil(kChoicePrompt);
  answerPassword(door, "guess-two-7Qx", shown);
  std::string second = door.readUntil(kChoicePrompt, 10s);
  EXPECT_EQ(printable(second), printable("Wrong Password Input\r" + mainMenuScreen("Test Story")));
  shown += second;
  answerPassword(door, "guess-three-7Qx", shown);
  std::string last = door.readToEnd(10s);
  shown += last;
  EXPECT_EQ(last.find(kChoicePrompt), std::string::npos) << printable(last);
  // The line closed; the door's exit follows (a run that went on would not).
  EXPECT_EQ(door.waitExit(), 0) << "the run goes on after the third wrong answer";
  const std::string console = door.console();
  EXPECT_NE(console.find("Too many wrong sysop passwords."), std::string::npos)
      << "console: \"" << printable(console) << "\"";

  EXPECT_EQ(shown.find("7Qx"), std::string::npos) << "an answer was echoed";
  EXPECT_EQ(console.find("7Qx"), std::string::npos) << "an answer is on the console";
  for (const auto& entry : fs::directory_iterator(board.dir())) {
    EXPECT_EQ(board.read(entry.path().filename().string()).find("7Qx"), std::string::npos)
        << "an answer is in " << entry.path().filename();
  }
}

}  // namespace
}  // namespace yarnspin::testing
