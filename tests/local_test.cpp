// SPDX-License-Identifier: MIT
// yarnspin-local run as a user would: the test holds the user's terminal (a
// pty), starts the runner on it in a board directory and plays the user.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/unique_fd.h"
#include "tests/support/door_harness.h"
#include "yarnspin_version.h"

namespace {

using yarnspin::printable;
using yarnspin::testing::Board;
using yarnspin::testing::mainMenuScreen;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kBanner =
    "yarnspin-local: you are the caller. D at the main menu quits; Ctrl+] breaks off.\r\n";
constexpr std::string_view kClear = "\x1b[2J\x1b[H";

// The user's terminal: the test keeps both ends, so it can read what the
// runner shows and look at the terminal's modes while and after it runs.
class UserTerminal {
 public:
  UserTerminal() {
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) ADD_FAILURE() << "openpty";
    master_.reset(master);
    slave_.reset(slave);
    tcgetattr(slave_.get(), &before_);
  }
  ~UserTerminal() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Starts yarnspin-local in `dir` with this terminal as its standard streams,
  // running `door` ("" for the door built beside it).
  void start(const std::string& dir, const std::string& door = "") {
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      ioctl(slave_.get(), TIOCSCTTY, 0);
      dup2(slave_.get(), 0);
      dup2(slave_.get(), 1);
      dup2(slave_.get(), 2);
      if (chdir(dir.c_str()) != 0) _exit(126);
      if (door.empty()) {
        unsetenv("YARNSPIN_DOOR");  // the door beside the runner is the one built
      } else {
        setenv("YARNSPIN_DOOR", door.c_str(), 1);
      }
      execl(YARNSPIN_LOCAL_PATH, YARNSPIN_LOCAL_PATH, static_cast<char*>(nullptr));
      _exit(127);
    }
    pidFd_.reset(static_cast<int>(syscall(SYS_pidfd_open, pid_, 0)));
  }

  void signal(int number) { kill(pid_, number); }

  void type(std::string_view bytes) {
    ASSERT_EQ(::write(master_.get(), bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }

  // Reads what the runner shows until `text` has appeared; false after 10 s.
  bool waitFor(std::string_view text) {
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (shown_.find(text) == std::string::npos) {
      if (!readSome(deadline)) return false;
    }
    return true;
  }

  // Waits for the runner to end, collecting all it shows; its exit status, or
  // -1 when it has not ended within 10 s.
  int waitForExit() {
    auto deadline = Clock::now() + std::chrono::seconds(10);
    for (;;) {
      pollfd fds[2] = {{master_.get(), POLLIN, 0}, {pidFd_.get(), POLLIN, 0}};
      int left = int(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
      if (left <= 0 || poll(fds, 2, left) <= 0) return -1;
      if (fds[0].revents & POLLIN) readSome(deadline);
      if (fds[1].revents & POLLIN) break;
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    while (readAvailable()) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  termios modesNow() const {
    termios now{};
    tcgetattr(slave_.get(), &now);
    return now;
  }
  const termios& modesBefore() const { return before_; }
  const std::string& shown() const { return shown_; }

 private:
  bool readSome(Clock::time_point deadline) {
    int left =
        int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    pollfd fd = {master_.get(), POLLIN, 0};
    if (left <= 0 || poll(&fd, 1, left) <= 0) return false;
    return readAvailable();
  }

  bool readAvailable() {
    pollfd fd = {master_.get(), POLLIN, 0};
    if (poll(&fd, 1, 0) <= 0) return false;
    char bytes[4096];
    ssize_t n = read(master_.get(), bytes, sizeof bytes);
    if (n <= 0) return false;
    shown_.append(bytes, std::size_t(n));
    return true;
  }

  yarnspin::UniqueFd master_;
  yarnspin::UniqueFd slave_;
  pid_t pid_ = -1;
  yarnspin::UniqueFd pidFd_;
  bool reaped_ = false;
  termios before_{};
  std::string shown_;
};

void expectSameModes(const termios& before, const termios& after) {
  EXPECT_EQ(before.c_iflag, after.c_iflag);
  EXPECT_EQ(before.c_oflag, after.c_oflag);
  EXPECT_EQ(before.c_cflag, after.c_cflag);
  EXPECT_EQ(before.c_lflag, after.c_lflag);
  for (int i = 0; i < NCCS; ++i) EXPECT_EQ(before.c_cc[i], after.c_cc[i]) << "c_cc[" << i << "]";
}

// The title screen as the user's terminal must receive it: the door's form
// feed as a clear and home with the banner on top again, every other byte unchanged.
std::string titleScreenShown() {
  std::string screen = mainMenuScreen("Test Story");
  EXPECT_EQ(screen[0], '\f');
  return std::string(kClear) + std::string(kBanner) + screen.substr(1);
}

struct WayOut {
  const char* name;
  std::function<void(UserTerminal&)> leave;
  const char* lastFromDoor;  // the caller screen's last bytes, from "Enter Choice" on
  const char* console;       // the door's console output shown after, "" for none
};

void PrintTo(const WayOut& way, std::ostream* out) {
  *out << way.name;
}

class LeavingTheDoor : public testing::TestWithParam<WayOut> {};

TEST_P(LeavingTheDoor, CallerScreenFirstThenConsoleAfterAndModesRestored) {
  const WayOut& way = GetParam();
  Board board;
  UserTerminal user;
  user.start(board.dir());
  ASSERT_TRUE(user.waitFor("Enter Choice\n\r")) << user.shown();

  EXPECT_EQ(printable(user.shown()), printable(std::string(kBanner) + titleScreenShown()));
  EXPECT_EQ(user.modesNow().c_lflag & (ICANON | ECHO | ISIG), 0u) << "raw while it runs";

  way.leave(user);
  EXPECT_EQ(user.waitForExit(), 0) << user.shown();
  expectSameModes(user.modesBefore(), user.modesNow());

  const std::string& shown = user.shown();
  EXPECT_EQ(shown.find('\f'), std::string::npos);
  std::string end = std::string(way.lastFromDoor) + "\x1b[0m\r\nyarnspin-local: the door has ended";
  std::size_t ended = shown.find(end);
  ASSERT_NE(ended, std::string::npos) << shown;
  std::string report = shown.substr(ended + end.size());
  if (*way.console) {
    EXPECT_TRUE(report.starts_with("; its console showed:\r\n")) << report;
    EXPECT_NE(report.find(way.console), std::string::npos) << report;
  } else {
    EXPECT_EQ(report, ".\r\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runner, LeavingTheDoor,
    testing::Values(WayOut{"QuitKey", [](UserTerminal& user) { user.type("d"); },
                           "Enter Choice\n\rd\n\r", ""},
                    WayOut{"BreakKey", [](UserTerminal& user) { user.type("\x1d"); },
                           "Enter Choice\n\r", "*Break*"},
                    WayOut{"Terminated", [](UserTerminal& user) { user.signal(SIGTERM); },
                           "Enter Choice\n\r", "*Break*"}),
    [](const testing::TestParamInfo<WayOut>& row) { return std::string(row.param.name); });

// A door that notes each SIGINT in the file `marks` and goes on running for
// as long as the runner that started it.
void writeStubbornDoor(const Board& board, const std::string& marks) {
  board.write("stubborn-door", "#!/bin/sh\ntrap 'echo break >> \"" + marks +
                                   "\"' INT\necho started >> \"" + marks +
                                   "\"\nwhile kill -0 $PPID; do sleep 1 & wait $!; done\n");
  ::chmod(board.path("stubborn-door").c_str(), 0755);
}

class SecondStopSignal : public testing::TestWithParam<int> {};

TEST_P(SecondStopSignal, BreaksOffFirstAndKillsTheDoorOutrightTheSecondTime) {
  Board board;
  const std::string marks = board.path("marks");
  writeStubbornDoor(board, marks);
  UserTerminal user;
  user.start(board.dir(), board.path("stubborn-door"));
  auto marked = [&](const std::string& text) {
    auto deadline = Clock::now() + std::chrono::seconds(10);
    auto seen = [&] { return board.exists("marks") && board.read("marks") == text; };
    while (!seen() && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return seen();
  };
  ASSERT_TRUE(marked("started\n")) << user.shown();
  user.signal(GetParam());
  ASSERT_TRUE(marked("started\nbreak\n")) << "the first signal did not break the door off";
  user.signal(GetParam());
  EXPECT_EQ(user.waitForExit(), 128 + SIGKILL) << user.shown();
  EXPECT_NE(user.shown().find("the door has ended, killed by signal 9"), std::string::npos)
      << user.shown();
  expectSameModes(user.modesBefore(), user.modesNow());
}

INSTANTIATE_TEST_SUITE_P(Runner, SecondStopSignal, testing::Values(SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& row) {
                           return std::string(row.param == SIGTERM ? "Sigterm" : "Sighup");
                         });

TEST(Runner, FailedStartUpShowsTheDoorsReportAfterTheBanner) {
  Board board;
  board.remove("story.ttl");
  UserTerminal user;
  user.start(board.dir());
  EXPECT_EQ(user.waitForExit(), 0) << user.shown();
  expectSameModes(user.modesBefore(), user.modesNow());

  const std::string& shown = user.shown();
  ASSERT_TRUE(shown.starts_with(kBanner)) << shown;
  EXPECT_EQ(shown.find(kClear), std::string::npos) << "the caller receives nothing";
  std::size_t report = shown.find("its console showed:");
  ASSERT_NE(report, std::string::npos) << shown;
  EXPECT_NE(shown.find("Bad file name or number", report), std::string::npos) << shown;
}

// A reginfo.txt that others can read is warned of on the console, which
// the runner shows when the door ends.
TEST(Runner, ShowsTheWarningOfAReadableRegistrationFile) {
  Board board;
  std::filesystem::permissions(board.path("reginfo.txt"), std::filesystem::perms::others_read,
                               std::filesystem::perm_options::add);
  UserTerminal user;
  user.start(board.dir());
  ASSERT_TRUE(user.waitFor("Enter Choice\n\r")) << user.shown();
  user.type("d");
  EXPECT_EQ(user.waitForExit(), 0) << user.shown();
  const std::string path = std::filesystem::canonical(board.path("reginfo.txt")).string();
  EXPECT_NE(user.shown().find("; its console showed:\r\nWarning: " + path +
                              " (mode 0604) can be read by others than the door's account, and "
                              "it holds the sysop password.\r\r\nMend it with: chmod 600 " +
                              path + "\r\r\n"),
            std::string::npos)
      << printable(user.shown());
}

// What yarnspin-local printed and how it ended, started with `arguments`
// in `dir` on pipes (no terminal) with $YARNSPIN_DOOR set to `door`.
struct CommandLineRun {
  int status = -1;
  std::string out;
  std::string err;
};

std::string drain(yarnspin::UniqueFd fd) {
  std::string bytes;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd.get(), buffer, sizeof buffer)) > 0) bytes.append(buffer, std::size_t(n));
  return bytes;
}

CommandLineRun runWithArguments(const std::string& dir, const std::string& door,
                                const std::vector<std::string>& arguments) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe";
    return {};
  }
  yarnspin::UniqueFd outRead(out[0]), outWrite(out[1]);
  if (pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe";
    return {};
  }
  yarnspin::UniqueFd errRead(err[0]), errWrite(err[1]);
  pid_t pid = fork();
  if (pid == 0) {
    int devNull = open("/dev/null", O_RDONLY);
    dup2(devNull, 0);
    dup2(outWrite.get(), 1);
    dup2(errWrite.get(), 2);
    if (chdir(dir.c_str()) != 0) _exit(126);
    setenv("YARNSPIN_DOOR", door.c_str(), 1);
    std::vector<char*> argv = {const_cast<char*>(YARNSPIN_LOCAL_PATH)};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(YARNSPIN_LOCAL_PATH, argv.data());
    _exit(127);
  }
  outWrite.reset();
  errWrite.reset();
  // The program must not wait for anything: give it 5 s, then end it.
  yarnspin::UniqueFd pidFd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  pollfd ended = {pidFd.get(), POLLIN, 0};
  if (poll(&ended, 1, 5000) <= 0) {
    ADD_FAILURE() << "still running after 5 s";
    kill(pid, SIGKILL);
  }
  pidFd.reset();
  CommandLineRun run;
  run.out = drain(std::move(outRead));
  run.err = drain(std::move(errRead));
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

std::set<std::string> entriesOf(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

struct CommandLineCase {
  const char* name;
  std::vector<std::string> arguments;
  int status;
  std::string outStart;  // what standard output starts with ("" for nothing at all)
  std::string errStart;  // what standard error starts with ("" for nothing at all)
};

void PrintTo(const CommandLineCase& row, std::ostream* out) {
  *out << row.name;
}

const std::string kUsageStart = "Usage: yarnspin-local [OPTION]\n";

class RunnerCommandLine : public testing::TestWithParam<CommandLineCase> {};

// --help, --version and a bad command line answer at once and start nothing:
// no door, no new file in the board.
TEST_P(RunnerCommandLine, AnswersWithoutStartingTheDoor) {
  const CommandLineCase& row = GetParam();
  Board board;
  // A stand-in door that leaves a mark when it is started.
  board.write("stand-in-door", "#!/bin/sh\ntouch door-started\n");
  std::filesystem::permissions(board.path("stand-in-door"), std::filesystem::perms::owner_all);
  std::set<std::string> before = entriesOf(board.dir());

  CommandLineRun run = runWithArguments(board.dir(), board.path("stand-in-door"), row.arguments);

  EXPECT_EQ(run.status, row.status) << run.err;
  if (row.outStart.empty()) {
    EXPECT_EQ(run.out, "");
  } else {
    EXPECT_TRUE(run.out.starts_with(row.outStart)) << run.out;
  }
  if (row.errStart.empty()) {
    EXPECT_EQ(run.err, "");
  } else {
    EXPECT_TRUE(run.err.starts_with(row.errStart)) << run.err;
    EXPECT_NE(run.err.find(kUsageStart), std::string::npos) << run.err;
  }
  EXPECT_EQ(entriesOf(board.dir()), before);
}

const std::string kVersionLine =
    std::string("yarnspin-local (Yarnspin) ") + yarnspin::kVersion + "\n";

INSTANTIATE_TEST_SUITE_P(
    Runner, RunnerCommandLine,
    testing::Values(CommandLineCase{"Help", {"--help"}, 0, kUsageStart, ""},
                    CommandLineCase{"ShortHelp", {"-h"}, 0, kUsageStart, ""},
                    CommandLineCase{"Version", {"--version"}, 0, kVersionLine, ""},
                    CommandLineCase{"AbbreviatedVersion", {"--vers"}, 0, kVersionLine, ""},
                    CommandLineCase{"UnknownOption",
                                    {"--frobnicate"},
                                    2,
                                    "",
                                    "yarnspin-local: unrecognized option '--frobnicate'\n"},
                    CommandLineCase{"ValueForHelp",
                                    {"--help=all"},
                                    2,
                                    "",
                                    "yarnspin-local: option '--help' doesn't allow an argument\n"},
                    CommandLineCase{
                        "Operand", {"board"}, 2, "", "yarnspin-local: extra operand 'board'\n"}),
    [](const testing::TestParamInfo<CommandLineCase>& row) { return std::string(row.param.name); });

}  // namespace
