// SPDX-License-Identifier: MIT
// COM1 on a port that Debian's ser2net serves: a real network serial server
// in front of a pseudo-terminal.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/door_harness.h"

namespace yarnspin::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kSer2net = "/usr/sbin/ser2net";

// A TCP port that nothing listens on right now.
std::uint16_t freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

bool listening(std::uint16_t port) {
  std::ifstream in("/proc/net/tcp");
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (local.ends_with(wanted) && state == "0A") return true;
  }
  return false;
}

// A pty, and ser2net serving its slave on a loopback port with `accepter`:
// telnet and RFC 2217, or plain telnet.
class Ser2netPort {
 public:
  explicit Ser2netPort(std::string accepter = "telnet(rfc2217)") {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
      ADD_FAILURE() << "openpty failed";
      return;
    }
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(master_, F_SETFL, O_NONBLOCK);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    char pattern[] = "/tmp/yarnspin-ser2net-XXXXXX";
    dir_ = mkdtemp(pattern);
    port_ = freePort();
    std::ofstream config(dir_ + "/ser2net.yaml");
    config << "%YAML 1.1\n---\n"
           << "connection: &door\n"
           << "    accepter: " << accepter << ",tcp,127.0.0.1," << port_ << "\n"
           << "    connector: serialdev," << ttyname(slave_) << ",9600n81,local\n";
    config.close();
    std::string configPath = dir_ + "/ser2net.yaml";
    std::string pidPath = dir_ + "/ser2net.pid";
    pid_ = fork();
    if (pid_ == 0) {
      int devNull = ::open("/dev/null", O_RDWR);
      dup2(devNull, STDIN_FILENO);
      dup2(devNull, STDOUT_FILENO);
      dup2(devNull, STDERR_FILENO);
      execl(kSer2net, kSer2net, "-n", "-u", "-c", configPath.c_str(), "-P", pidPath.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    auto deadline = Clock::now() + 10s;
    while (!listening(port_) && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
    if (!listening(port_)) ADD_FAILURE() << "ser2net did not start listening";
  }
  ~Ser2netPort() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status;
      waitpid(pid_, &status, 0);
    }
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::string url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }
  // The pty as ser2net has set it.
  termios settings() const {
    termios tio{};
    tcgetattr(slave_, &tio);
    return tio;
  }
  speed_t speed() const {
    termios tio = settings();
    return cfgetospeed(&tio);
  }
  // Waits until ser2net has put `speed` on the device.
  bool waitForSpeed(speed_t speed) const {
    auto deadline = Clock::now() + 5s;
    while (this->speed() != speed && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
    return this->speed() == speed;
  }
  // What reached the device's far end.
  std::string deviceOutput() const {
    char buffer[1024];
    ssize_t n = ::read(master_, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  }
  // What reaches the device's far end up to and including `marker`, or
  // what came when it did not arrive within five seconds.
  std::string readUntil(std::string_view marker) const {
    std::string seen;
    auto deadline = Clock::now() + 5s;
    while (seen.find(marker) == std::string::npos && Clock::now() < deadline) {
      pollfd ready = {master_, POLLIN, 0};
      if (::poll(&ready, 1, 50) > 0) seen += deviceOutput();
    }
    return seen;
  }
  // The caller types on the device's far end.
  void type(std::string_view bytes) const {
    [[maybe_unused]] ssize_t n = ::write(master_, bytes.data(), bytes.size());
  }
  // The device's far end goes away; ser2net ends the connection.
  void closeDevice() {
    ::close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string dir_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

// The tests need Debian's ser2net; without it they are skipped.
class Ser2net : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kSer2net)) {
      GTEST_SKIP() << "ser2net is not installed (Debian: apt install ser2net)";
    }
  }
};

TEST_F(Ser2net, SetsThePortAsTheDropFileSaysAndFollowsItsReportOfDataSetReady) {
  Ser2netPort served;
  Board board;
  board.writeDropFile(Board::dropFileLines("COM1:", "110"));
  auto start = Clock::now();
  DoorRun door(board, {.environment = {{"YARNSPIN_COM1", served.url()}}});

  // ser2net puts the door's speed and framing on the device.
  EXPECT_TRUE(served.waitForSpeed(B110));
  termios tio = served.settings();
  EXPECT_EQ(cfgetospeed(&tio), B110);
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(tio.c_cflag & PARENB, 0u);
  EXPECT_NE(tio.c_cflag & CSTOPB, 0u);
  EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);

  // A pty has no modem lines, and ser2net reports its DSR off: the door
  // waits its ten seconds for DSR and gives up, having sent nothing.
  EXPECT_EQ(door.waitExit(20s), 0);
  EXPECT_GE(Clock::now() - start, 10s);
  EXPECT_EQ(door.console(), "COM1: " + served.url() +
                                ": data-set-ready stayed off for 10 s (Device timeout)\r\n"
                                "\r\nBad file name or number in main menu\r\n");
  EXPECT_EQ(served.deviceOutput(), "");
}

TEST_F(Ser2net, AConnectionThatItClosesEndsTheRun) {
  Ser2netPort served;
  Board board;
  DoorRun door(board, {.environment = {{"YARNSPIN_COM1", served.url()}}});
  EXPECT_TRUE(served.waitForSpeed(B2400));
  auto start = Clock::now();
  served.closeDevice();
  EXPECT_EQ(door.waitExit(5s), 0);
  EXPECT_LT(Clock::now() - start, 3s);
  EXPECT_EQ(door.console(), "Caller hung up (connection closed).\r\n");
}

TEST_F(Ser2net, APlainTelnetAccepterServesALineWithoutModemLines) {
  // Without the com-port option the door uses the connection as a plain
  // telnet line, whose DSR and CTS count as on: a pty behind ser2net works.
  Ser2netPort served("telnet");
  Board board;
  DoorRun door(board, {.environment = {{"YARNSPIN_COM1", served.url()}}});
  EXPECT_EQ(printable(served.readUntil("Enter Choice\n\r")),
            printable(mainMenuScreen("Test Story")));
  served.type("D");
  EXPECT_EQ(door.waitExit(), 0);
  EXPECT_EQ(door.console(), "");
}

}  // namespace
}  // namespace yarnspin::testing
