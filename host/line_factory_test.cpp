// SPDX-License-Identifier: MIT
// The host's line on ports of the tests' own: what the line's I/O thread and
// the door's thread each get of the port.
#include "host/line_factory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "host/steady_clock.h"
#include "host/unique_fd.h"
#include "testing/fake_host.h"

namespace yarnspin {
namespace {

using namespace std::chrono_literals;

// A host break that never comes, with no descriptor to poll.
class NoBreak final : public PolledBreak {
 public:
  void check() override {}
  bool stopAtOnce() const noexcept override { return false; }
  int wakeFd() const noexcept override { return -1; }
};

// What a port whose drain takes long saw: whether the I/O thread read the
// port while the drain was still waiting.
struct DrainProbe {
  std::mutex mutex;
  std::condition_variable changed;
  bool draining = false;
  bool readDuringDrain = false;
  UniqueFd input[2];  // the port's input: a pipe whose write end the drain uses
};

// A port whose output takes until the I/O thread has read once during the
// drain: the drain begins by making input arrive, which the I/O thread reads.
class SlowDrainPort final : public TalkingPort {
 public:
  explicit SlowDrainPort(DrainProbe& probe) : probe_(probe) {}

  void start(PortSide&) override {}
  int descriptor() const noexcept override { return probe_.input[0].get(); }
  bool readAvailable(std::size_t) noexcept override {
    char bytes[16];
    while (::read(probe_.input[0].get(), bytes, sizeof bytes) > 0) {
    }
    std::lock_guard lock(probe_.mutex);
    if (probe_.draining) probe_.readDuringDrain = true;
    probe_.changed.notify_all();
    return true;
  }
  std::size_t writeSome(std::span<const std::uint8_t> bytes) noexcept override {
    return bytes.size();
  }
  void setControlLines(bool, bool) noexcept override {}
  void discardInput() noexcept override {}
  DrainStep drainStep() noexcept override {
    std::lock_guard lock(probe_.mutex);
    if (!probe_.draining) {
      probe_.draining = true;
      [[maybe_unused]] ssize_t n = ::write(probe_.input[1].get(), "x", 1);
    }
    if (probe_.readDuringDrain) return {};
    return {false, -1, 10ms};
  }
  void dropOutput() noexcept override {}
  void close() noexcept override {}

 private:
  DrainProbe& probe_;
};

// A drain that waits long for the device does not hold the port from the
// I/O thread, which goes on reading it (and would see a hang-up) meanwhile.
TEST(HostLineDrain, TheIoThreadKeepsThePortWhileTheDrainWaits) {
  DrainProbe probe;
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  probe.input[0].reset(fds[0]);
  probe.input[1].reset(fds[1]);
  SteadyClock clock;
  NoBreak breaks;
  SerialLine::Limits limits;
  limits.drainWait = 3s;  // the bound of a drain that the I/O thread never reaches
  std::unique_ptr<LineDevice> line =
      openHostLine(std::make_unique<SlowDrainPort>(probe), clock, breaks, {}, limits);
  line->suspend();
  std::lock_guard lock(probe.mutex);
  EXPECT_TRUE(probe.readDuringDrain)
      << "the I/O thread waited for the port until the drain gave up";
}

// The hang-up pause (between the last byte and dropping DTR) is a modem's:
// a tty or pty line waits it at its end, a stream, which has no DTR, does
// not, so that a host that kills the door soon after its signal finds it
// already gone.
TEST(HostLineEnd, OnlyALineWithDtrPausesBeforeItHangsUp) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  UniqueFd doorEnd(pair[0]);
  UniqueFd callerEnd(pair[1]);
  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(master);
  ASSERT_EQ(::grantpt(master.get()), 0);
  ASSERT_EQ(::unlockpt(master.get()), 0);
  const std::string ptyPath = ::ptsname(master.get());

  struct Case {
    std::string name;
    milliseconds pause;
  };
  for (const Case& c : {Case{"fd:" + std::to_string(doorEnd.get()), 0ms}, Case{ptyPath, 250ms}}) {
    SCOPED_TRACE(c.name);
    test_support::VirtualClock clock;
    NoBreak breaks;
    StreamOptions streams;
    streams.inherited = {doorEnd.get()};
    HostLineOpener opener(clock, breaks, streams);
    std::unique_ptr<LineDevice> line =
        opener.open(*parseLineName(c.name), LineSettings{38400, Parity::None, 8, 1}, "COM1");
    const Instant before = clock.now();
    line->shut();
    EXPECT_EQ(clock.now() - before, c.pause);
  }
}

}  // namespace
}  // namespace yarnspin
