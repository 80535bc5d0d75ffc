// SPDX-License-Identifier: MIT
#include "host/syslog_writer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <string>

#include "host/console.h"
#include "host/unique_fd.h"
#include "testing/scratch_directory.h"

namespace yarnspin {
namespace {

// A log daemon's socket of the test's own, bound at `path`.
UniqueFd listenAt(const std::string& path, int type) {
  UniqueFd fd(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  if (type == SOCK_STREAM) {
    EXPECT_EQ(::listen(fd.get(), 1), 0);
  }
  return fd;
}

// The next message on `fd`, waiting at most 5 s; empty when none came.
std::string receive(int fd) {
  pollfd ready{fd, POLLIN, 0};
  if (::poll(&ready, 1, 5000) != 1) return "";
  char buffer[4096];
  ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
  return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : "";
}

// The form syslog(3) sends: priority user.notice, the time, the tag and the pid.
std::string withoutHeader(const std::string& message) {
  std::regex header("^<13>[A-Z][a-z]{2} [ 1-3][0-9] \\d\\d:\\d\\d:\\d\\d yarnspin\\[" +
                    std::to_string(::getpid()) + "\\]: ");
  std::smatch found;
  if (!std::regex_search(message, found, header)) return "no header: " + message;
  return found.suffix();
}

class SyslogWriterTest : public ::testing::Test, protected test_support::ScratchDirectory {};

TEST_F(SyslogWriterTest, EachConsoleLineIsOneMessageNamingTheNode) {
  UniqueFd daemon = listenAt(path("log"), SOCK_DGRAM);
  SyslogWriter writer(path("log"));
  LogConsole log(writer, 0);
  log.setNode(2);
  log.show(
      "\r\nstory.dat: /srv/story.dat: Is a directory (Path/File access error)\r\n"
      "Stopped by the host (terminate signal).");
  EXPECT_EQ(withoutHeader(receive(daemon.get())),
            "node 2: story.dat: /srv/story.dat: Is a directory (Path/File access error)");
  EXPECT_EQ(withoutHeader(receive(daemon.get())),
            "node 2: Stopped by the host (terminate signal).");
}

TEST_F(SyslogWriterTest, AStreamSocketGetsEachMessageEndedByANul) {
  UniqueFd daemon = listenAt(path("log"), SOCK_STREAM);
  SyslogWriter writer(path("log"));
  writer.send("one");
  UniqueFd connection(::accept4(daemon.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(connection);
  writer.send("two");
  std::string both;
  while (std::count(both.begin(), both.end(), '\0') < 2) {
    std::string more = receive(connection.get());
    if (more.empty()) break;
    both += more;
  }
  std::size_t first = both.find('\0');
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(withoutHeader(both.substr(0, first)), "one");
  EXPECT_EQ(withoutHeader(both.substr(first + 1)), std::string("two") + '\0');
}

// No log daemon: the message is lost and nothing fails; once the daemon is
// back (or restarted on a new socket), the next message reaches it.
TEST_F(SyslogWriterTest, LosesMessagesWithoutASocketAndReconnectsWhenOneComes) {
  SyslogWriter writer(path("log"));
  writer.send("lost");
  {
    UniqueFd daemon = listenAt(path("log"), SOCK_DGRAM);
    writer.send("first daemon");
    EXPECT_EQ(withoutHeader(receive(daemon.get())), "first daemon");
  }
  ASSERT_EQ(::unlink(path("log").c_str()), 0);
  UniqueFd restarted = listenAt(path("log"), SOCK_DGRAM);
  writer.send("second daemon");
  EXPECT_EQ(withoutHeader(receive(restarted.get())), "second daemon");
}

}  // namespace
}  // namespace yarnspin
