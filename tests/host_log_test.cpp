// SPDX-License-Identifier: MIT
// Host mode's log: every error of a run with the screen it arose in, the
// caller told of a line that was not stored, and a log that cannot be opened
// never reaching the caller, and the system log.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "host/unique_fd.h"
#include "tests/story_test_bytes.h"
#include "tests/support/door_harness.h"
#include "tests/support/sysop_screens.h"

namespace yarnspin::testing {
namespace {

const std::string kTitle = hostScreen(mainMenuScreen("Test Story"));
const char* const kDrop = "node2/DOOR.SYS";

DoorOptions onSocket(const HostBoard& board) {
  return {
      .carrier = Carrier::UnixSocket, .arguments = {"--fd", "3", board.path(kDrop)}, .doorFd = 3};
}

// The error that the trap takes is logged with its screen and node; the
// caller gets the main menu again and the run goes on. A story that is no
// file (a directory, a device that never ends, a FIFO that nobody writes)
// is such an error, met at once.
TEST(HostLog, TheFirstErrorOfARunIsLoggedWithItsScreen) {
  struct Case {
    const char* name;
    void (*plant)(const std::string& path);
    const char* reason;
  };
  const Case cases[] = {
      {"Directory", [](const std::string& path) { std::filesystem::create_directory(path); },
       "Is a directory"},
      {"Device",
       [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); },
       "a character device, not a regular file"},
      {"Fifo",
       [](const std::string& path) {
         if (::mkfifo(path.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo failed";
       },
       "a FIFO, not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostBoard board;
    board.writeNested(kDrop, doorSys({.node = "2"}));
    c.plant(board.path("story.dat"));
    DoorRun door(board, onSocket(board));
    ASSERT_EQ(printable(door.readUntil(kChoicePrompt)), printable(kTitle));
    door.send("A");
    EXPECT_EQ(printable(door.readUntil(kChoicePrompt)), printable("A\n\r" + kTitle));
    door.send("D");
    EXPECT_EQ(door.waitExit(), 0);
    std::vector<LogLine> log = door.logLines();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].node, 2);
    EXPECT_EQ(log[0].text, "story.dat: " + board.realDir() + "/story.dat: " + c.reason +
                               " (Path/File access error) in story reader");
  }
}

// A line that would pass the string limit: the caller reads that it was not
// stored and presses a key before the main menu; the log says why.
TEST(HostLog, ALineTooLongIsLoggedAndToldToTheCaller) {
  HostBoard board;
  board.writeNested(kDrop, doorSys({.node = "2"}));
  board.write("story.dat", storyRecord("Bo", "before"));
  DoorRun door(board, onSocket(board));
  ASSERT_EQ(printable(door.readUntil(kChoicePrompt)), printable(kTitle));
  door.send("B");
  door.readUntil(kRuler);
  const std::string tooLong(32768, 'x');
  door.send(tooLong);
  const std::string told =
      "\n\rYour line was not stored; the sysop has been told.\n\rHit any key to continue.\r";
  std::string got = door.readUntil(told, 30s);
  EXPECT_TRUE(got == tooLong + told) << printable(got.substr(0, 200));
  EXPECT_EQ(printable(door.readFor(100ms)), "") << "the door did not wait for a key";
  door.send("k");
  EXPECT_EQ(printable(door.readUntil(kChoicePrompt)), printable(kTitle));
  door.send("D");
  EXPECT_EQ(door.waitExit(), 0);
  EXPECT_EQ(board.read("story.dat"), storyRecord("Bo", "before"));
  std::vector<LogLine> log = door.logLines();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].text, "the line would pass 32,767 bytes (Illegal function call) in line entry");
}

// A log file that cannot be opened, or --log syslog: the lines go to the
// system log (lost here, with no log socket) and nothing of them to the
// caller's pty or to standard error, whichever carries the caller.
TEST(HostLog, ALogThatCannotBeOpenedNeverReachesTheCaller) {
  struct Case {
    const char* name;
    Carrier carrier;
    std::string log;
  };
  for (const Case& c : {Case{"PtyNoSuchDirectory", Carrier::StdioPty, "/no/such/dir/y.log"},
                        Case{"PtySyslog", Carrier::StdioPty, "syslog"},
                        Case{"PipesNoSuchDirectory", Carrier::Pipes, "/no/such/dir/y.log"},
                        Case{"PipesSyslog", Carrier::Pipes, "syslog"}}) {
    SCOPED_TRACE(c.name);
    HostBoard board;
    board.writeNested(kDrop, doorSys({}));
    board.remove("reginfo.txt");
    DoorRun door(
        board, {.carrier = c.carrier, .arguments = {"--log", c.log, "--stdio", board.path(kDrop)}});
    EXPECT_EQ(door.waitExit(), 1);
    EXPECT_EQ(printable(door.readToEnd()), "");
    EXPECT_EQ(printable(door.console()), "");
    EXPECT_FALSE(board.exists("yarnspin.log"));
  }
}

// Runs the door in a mount namespace of its own, whose /dev is a tmpfs of
// links to the machine's devices and whose /dev/log links to `socket`:
// syslog(3) sends to /dev/log and nowhere else.
DoorOptions withSystemLogAt(const std::string& socket, const std::string& devices,
                            std::vector<std::string> arguments) {
  const char* script =
      "exec unshare --mount --propagation private /bin/sh -c '"
      "mount --rbind /dev \"$1\" && mount -t tmpfs yarnspin-test /dev && "
      "for entry in \"$1\"/*; do ln -s \"$entry\" /dev/ || exit 1; done && "
      "ln -sfn \"$0\" /dev/log && shift && exec \"$@\"' \"$@\"";
  std::vector<std::string> words = {"-c", script, "sh", socket, devices, YARNSPIN_DOOR_PATH};
  words.insert(words.end(), arguments.begin(), arguments.end());
  return {.carrier = Carrier::Pipes, .arguments = std::move(words), .program = "/bin/sh"};
}

// Every console line is one message of the system log, tagged with the door
// and its process id and naming the node, whether --log asks for it or the
// log file cannot be opened; the caller's stream and standard error get none.
TEST(HostLog, TheSystemLogGetsEachLineTaggedWithTheDoor) {
  if (::geteuid() != 0) GTEST_SKIP() << "a /dev/log of the test's own needs root";
  if (std::system("unshare --mount --propagation private true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "unshare --mount fails here (Debian: apt install util-linux; needs root)";
  }
  for (const char* log : {"syslog", "/no/such/dir/y.log"}) {
    SCOPED_TRACE(log);
    HostBoard board;
    board.writeNested(kDrop, doorSys({.node = "2"}));
    board.remove("reginfo.txt");
    std::vector<std::string> expected;
    {
      DoorRun toFile(board, {.carrier = Carrier::Pipes,
                                 .arguments = {"--log", "file.log", "--stdio", board.path(kDrop)}});
      EXPECT_EQ(toFile.waitExit(), 1);
      for (const LogLine& line : toFile.logLines("file.log")) {
        expected.push_back("node " + std::to_string(line.node) + ": " + line.text);
      }
    }
    ASSERT_EQ(expected.size(), 1u);

    UniqueFd daemon(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = board.path("log");
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(::bind(daemon.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::filesystem::create_directory(board.path("devices"));
    DoorRun door(board, withSystemLogAt(socketPath, board.path("devices"),
                                            {"--log", log, "--stdio", board.path(kDrop)}));
    EXPECT_EQ(door.waitExit(), 1);
    EXPECT_EQ(printable(door.readToEnd()), "");
    EXPECT_EQ(printable(door.console()), "");

    std::vector<std::string> texts;
    const std::regex header("^<13>[A-Z][a-z]{2} [ 1-3][0-9] \\d\\d:\\d\\d:\\d\\d yarnspin\\[" +
                            std::to_string(door.pid()) + "\\]: ");
    for (pollfd waiting{daemon.get(), POLLIN, 0}; ::poll(&waiting, 1, 0) == 1;) {
      char message[4096];
      ssize_t got = ::recv(daemon.get(), message, sizeof message, 0);
      if (got <= 0) break;
      std::string bytes(message, static_cast<std::size_t>(got));
      std::smatch found;
      texts.push_back(std::regex_search(bytes, found, header) ? std::string(found.suffix())
                                                              : "no header: " + bytes);
    }
    EXPECT_EQ(texts, expected);
  }
}

}  // namespace
}  // namespace yarnspin::testing
