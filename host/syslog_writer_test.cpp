// SPDX-License-Identifier: MIT
#include "host/syslog_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/console.h"
#include "host/unique_fd.h"
#include "host/write_all.h"

namespace yarnspin {
namespace {

constexpr const char* kLogSocket = "/dev/log";  // where syslog(3) sends, always

// Log daemons of the test's own at /dev/log, in a process whose /dev is its own.
class TestLogDaemon {
 public:
  // Binds a new daemon's socket at /dev/log in place of any earlier one (a
  // daemon that restarted); false when it cannot.
  bool start(int type) {
    connection_.reset();
    daemon_.reset();
    ::unlink(kLogSocket);
    type_ = type;
    daemon_.reset(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, kLogSocket);
    return daemon_ &&
           ::bind(daemon_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
           (type != SOCK_STREAM || ::listen(daemon_.get(), 1) == 0);
  }

  // Waits for `count` more messages, at most 5 s for each, and keeps them (a
  // stream's without the NUL that ends each).
  void receive(std::size_t count) {
    for (std::size_t got = 0; got < count; ++got) {
      if (type_ == SOCK_DGRAM) {
        std::string message = next(daemon_.get());
        if (message.empty()) return;
        messages.push_back(message);
        continue;
      }
      if (!connection_ && ready(daemon_.get())) {
        connection_.reset(::accept4(daemon_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      }
      std::size_t end;
      while ((end = stream_.find('\0')) == std::string::npos) {
        std::string more = next(connection_.get());
        if (more.empty()) return;
        stream_ += more;
      }
      messages.push_back(stream_.substr(0, end));
      stream_.erase(0, end + 1);
    }
  }

  std::vector<std::string> messages;

 private:
  static bool ready(int fd) {
    pollfd waiting{fd, POLLIN, 0};
    return fd >= 0 && ::poll(&waiting, 1, 5000) == 1;
  }
  static std::string next(int fd) {
    char buffer[4096];
    ssize_t got = ready(fd) ? ::recv(fd, buffer, sizeof buffer, 0) : -1;
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : "";
  }

  UniqueFd daemon_;
  UniqueFd connection_;
  int type_ = SOCK_DGRAM;
  std::string stream_;
};

// What a child with a /dev of its own did.
struct PrivateDevRun {
  std::string skipped;  // why the child could not have one; empty when it ran
  std::string failed;   // what went wrong in the child
  pid_t pid = -1;
  std::vector<std::string> messages;  // what its daemons got, in order
  std::string console;                // what it wrote to /dev/console
  std::string standardError;
};

void putField(std::string& out, std::string_view field) {
  std::uint32_t size = static_cast<std::uint32_t>(field.size());
  out.append(reinterpret_cast<const char*>(&size), sizeof size).append(field);
}

std::vector<std::string> fieldsOf(std::string_view bytes) {
  std::vector<std::string> fields;
  std::uint32_t size;
  while (bytes.size() >= sizeof size) {
    std::memcpy(&size, bytes.data(), sizeof size);
    bytes.remove_prefix(sizeof size);
    fields.emplace_back(bytes.substr(0, size));
    bytes.remove_prefix(std::min<std::size_t>(size, bytes.size()));
  }
  return fields;
}

std::string contentsOf(int fd) {
  std::string contents;
  char buffer[4096];
  ssize_t got;
  for (off_t at = 0; (got = ::pread(fd, buffer, sizeof buffer, at)) > 0; at += got) {
    contents.append(buffer, static_cast<std::size_t>(got));
  }
  return contents;
}

// The child's side: a mount namespace of its own with a tmpfs on /dev, so that
// /dev/log is the test's and /dev/console a plain file; standard error kept.
[[noreturn]] void runChild(int report, const std::function<void(TestLogDaemon&)>& body) {
  std::string out;
  auto finish = [&](std::string_view outcome, std::string_view detail) {
    putField(out, outcome);
    putField(out, detail);
    writeAll(report, out);
    ::_exit(0);
  };
  if (::unshare(CLONE_NEWNS) != 0) {
    finish("skip", std::string("a /dev/log of the test's own needs a mount namespace (root): ") +
                       "unshare: " + std::strerror(errno));
  }
  // Private first: the tmpfs must not show in the machine's /dev.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("yarnspin-test", "/dev", "tmpfs", 0, "mode=0755") != 0) {
    finish("skip", std::string("cannot mount a tmpfs on a private /dev: ") + std::strerror(errno));
  }
  UniqueFd console(::open("/dev/console", O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  UniqueFd standardError(::open("/dev", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (!console || !standardError || ::dup2(standardError.get(), STDERR_FILENO) < 0) {
    finish("fail", std::string("no /dev/console or standard error: ") + std::strerror(errno));
  }
  TestLogDaemon daemon;
  try {
    body(daemon);
  } catch (const std::exception& error) {
    finish("fail", error.what());
  }
  putField(out, "ran");
  putField(out, contentsOf(console.get()));
  putField(out, contentsOf(standardError.get()));
  for (const std::string& message : daemon.messages) putField(out, message);
  writeAll(report, out);
  ::_exit(0);
}

// Runs `body` in a child process whose /dev is a tmpfs of its own, where
// `body` starts the test's log daemons: syslog(3) sends to /dev/log only.
PrivateDevRun withPrivateDev(const std::function<void(TestLogDaemon&)>& body) {
  PrivateDevRun run;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    run.failed = "pipe2 failed";
    return run;
  }
  UniqueFd reading(ends[0]), writing(ends[1]);
  run.pid = ::fork();
  if (run.pid == 0) runChild(writing.get(), body);
  writing.reset();
  std::string bytes;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(reading.get(), buffer, sizeof buffer)) > 0) {
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  int status = -1;
  if (run.pid < 0 || ::waitpid(run.pid, &status, 0) != run.pid || status != 0) {
    run.failed = "the child did not end well (status " + std::to_string(status) + ")";
    return run;
  }
  std::vector<std::string> fields = fieldsOf(bytes);
  if (fields.size() >= 2 && fields[0] == "skip") {
    run.skipped = fields[1];
  } else if (fields.size() >= 2 && fields[0] == "fail") {
    run.failed = fields[1];
  } else if (fields.size() >= 3 && fields[0] == "ran") {
    run.console = fields[1];
    run.standardError = fields[2];
    run.messages.assign(fields.begin() + 3, fields.end());
  } else {
    run.failed = "no report from the child";
  }
  return run;
}

// The texts of syslog(3)'s messages "<13>Mmm dd hh:mm:ss yarnspin[PID]: TEXT"
// (user.notice, the time, the tag and the pid).
std::vector<std::string> textsOf(const PrivateDevRun& run) {
  std::regex header("^<13>[A-Z][a-z]{2} [ 1-3][0-9] \\d\\d:\\d\\d:\\d\\d yarnspin\\[" +
                    std::to_string(run.pid) + "\\]: ");
  std::vector<std::string> texts;
  for (const std::string& message : run.messages) {
    std::smatch found;
    texts.push_back(std::regex_search(message, found, header) ? std::string(found.suffix())
                                                              : "no header: " + message);
  }
  return texts;
}

TEST(SyslogWriterTest, EachConsoleLineIsOneMessageNamingTheNode) {
  for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
    SCOPED_TRACE(type == SOCK_DGRAM ? "datagram socket" : "stream socket");
    PrivateDevRun run = withPrivateDev([type](TestLogDaemon& daemon) {
      if (!daemon.start(type)) throw std::runtime_error("no daemon socket at /dev/log");
      SyslogWriter writer;
      LogConsole log(writer, 0);
      log.setNode(2);
      log.show(
          "\r\nstory.dat: /srv/story.dat: Is a directory (Path/File access error)\r\n"
          "100% of 5 %s %n\n");
      daemon.receive(2);
    });
    if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
    ASSERT_EQ(run.failed, "");
    EXPECT_EQ(textsOf(run),
              (std::vector<std::string>{
                  "node 2: story.dat: /srv/story.dat: Is a directory (Path/File access error)",
                  "node 2: 100% of 5 %s %n"}));
    EXPECT_EQ(run.console, "");
    EXPECT_EQ(run.standardError, "");
  }
}

// No log daemon: the message is lost, and nothing goes to the console or to
// standard error instead; once a daemon is there (or restarted on a new
// socket), the next message reaches it.
TEST(SyslogWriterTest, LosesMessagesWithoutADaemonAndReachesOneThatComesLater) {
  PrivateDevRun run = withPrivateDev([](TestLogDaemon& daemon) {
    SyslogWriter writer;
    writer.send("lost");
    if (!daemon.start(SOCK_DGRAM)) throw std::runtime_error("no daemon socket at /dev/log");
    writer.send("first daemon");
    daemon.receive(1);
    if (!daemon.start(SOCK_DGRAM)) throw std::runtime_error("no second daemon socket");
    writer.send("second daemon");
    daemon.receive(1);
  });
  if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
  ASSERT_EQ(run.failed, "");
  EXPECT_EQ(textsOf(run), (std::vector<std::string>{"first daemon", "second daemon"}));
  EXPECT_EQ(run.console, "");
  EXPECT_EQ(run.standardError, "");
}

}  // namespace
}  // namespace yarnspin
