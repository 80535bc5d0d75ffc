// SPDX-License-Identifier: MIT
// The status calls of a serial device (TIOCMGET, TIOCMIWAIT, TIOCGICOUNT)
// as a test scripts them: what the modem watcher and the tty port make of
// their answers.
#include "host/modem_watcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/line_device.h"
#include "host/tty_port.h"
#include "host/unique_fd.h"

namespace yarnspin {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr ModemLines kCarrier{true, true, true};
constexpr ModemLines kNoCarrier{true, true, false};

// A device's status calls as the test scripts them. Each read of the modem
// lines gives the next of `lines` (the last one again once they are used
// up); each wait for a change gives the next of `waits`, and once they are
// used up blocks until it is interrupted (EINTR). The lost-byte counts are
// `lost`.
class ScriptedStatus final : public SerialStatus {
 public:
  ScriptedStatus(std::vector<ModemLines> lines, std::vector<int> waits)
      : lines_(lines.begin(), lines.end()), waits_(waits.begin(), waits.end()) {}

  int readModemLines(ModemLines& lines) noexcept override REQUIRES(!mutex_) {
    MutexLock lock(mutex_);
    reads_.push_back(Steady::now());
    if (lines_.empty()) return ENOTTY;
    lines = lines_.front();
    if (lines_.size() > 1) lines_.pop_front();
    return 0;
  }
  int awaitModemChange() noexcept override REQUIRES(!mutex_) {
    MutexLock lock(mutex_);
    ++waitsMade_;
    if (!waits_.empty()) {
      int answer = waits_.front();
      waits_.pop_front();
      return answer;
    }
    while (!interrupted_) changed_.wait(mutex_);
    interrupted_ = false;
    return EINTR;
  }
  void interruptWait(std::thread&) noexcept override REQUIRES(!mutex_) {
    MutexLock lock(mutex_);
    interrupted_ = true;
    changed_.signalAll(mutex_);
  }
  int readLostBytes(LostByteCounts& counts) noexcept override REQUIRES(!mutex_) {
    MutexLock lock(mutex_);
    counts = lost_;
    return 0;
  }

  void setLost(LostByteCounts counts) REQUIRES(!mutex_) {
    MutexLock lock(mutex_);
    lost_ = counts;
  }
  std::vector<Steady::time_point> reads() REQUIRES(!mutex_) {
    MutexLock lock(mutex_);
    return reads_;
  }
  int waitsMade() REQUIRES(!mutex_) {
    MutexLock lock(mutex_);
    return waitsMade_;
  }

 private:
  Mutex mutex_;
  CondVar changed_{&mutex_};
  std::deque<ModemLines> lines_ GUARDED_BY(mutex_);
  std::deque<int> waits_ GUARDED_BY(mutex_);
  bool interrupted_ GUARDED_BY(mutex_) = false;
  LostByteCounts lost_ GUARDED_BY(mutex_);
  std::vector<Steady::time_point> reads_ GUARDED_BY(mutex_);
  int waitsMade_ GUARDED_BY(mutex_) = 0;
};

// The ports' side of a line that records what it is told, from any thread.
class RecordingLine final : public PortSide {
 public:
  struct Reports {
    std::vector<ModemLines> lines;
    std::optional<std::string> gone;
    std::string bytes;
    int lineErrors = 0;
    int overflows = 0;
  };

  void deliver(std::span<const ReceivedByte> bytes) override REQUIRES(!mutex_) {
    MutexLock lock(mutex_);
    for (const ReceivedByte& byte : bytes) reports_.bytes.push_back(static_cast<char>(byte.value));
  }
  void lineErrorSeen() override REQUIRES(!mutex_) {
    MutexLock lock(mutex_);
    ++reports_.lineErrors;
  }
  void transferFailed(int) override {}
  void overflowSeen() override REQUIRES(!mutex_) {
    MutexLock lock(mutex_);
    ++reports_.overflows;
  }
  void setModemLines(ModemLines lines) override REQUIRES(!mutex_) {
    MutexLock lock(mutex_);
    reports_.lines.push_back(lines);
    changed_.signalAll(mutex_);
  }
  void markGone(std::string_view reason) override REQUIRES(!mutex_) {
    MutexLock lock(mutex_);
    if (!reports_.gone) reports_.gone = std::string(reason);
    changed_.signalAll(mutex_);
  }
  std::size_t receiveRoom() override { return kLineQueueBytes; }
  std::size_t peekOutput(std::span<std::uint8_t>) override { return 0; }
  void outputSent(std::size_t) override {}

  // What was reported once `done` holds of it, or after ten seconds.
  Reports awaitReports(const std::function<bool(const Reports&)>& done) REQUIRES(!mutex_) {
    MutexLock lock(mutex_);
    const Steady::time_point giveUp = Steady::now() + 10s;
    while (!done(reports_) && Steady::now() < giveUp) changed_.waitUntil(mutex_, giveUp);
    return reports_;
  }
  Reports reports() REQUIRES(!mutex_) {
    MutexLock lock(mutex_);
    return reports_;
  }

 private:
  Mutex mutex_;
  CondVar changed_{&mutex_};
  Reports reports_ GUARDED_BY(mutex_);
};

// The watcher reports what each of the device's answers says: a change seen
// by TIOCMIWAIT, the lines sampled every 55 ms once the driver refuses
// TIOCMIWAIT, the device gone. It stops when it is destroyed, even while it
// waits.
TEST(ModemWatcher, ReportsTheModemLinesAsTheDeviceAnswers) {
  struct Case {
    const char* name;
    std::vector<int> waits;         // the answers of TIOCMIWAIT, then a wait
    std::vector<ModemLines> lines;  // of TIOCMGET, one a read
    std::vector<ModemLines> reported;
    std::optional<std::string> gone;
    bool sampled;
  };
  const Case cases[] = {
      {"a carrier drop seen by TIOCMIWAIT", {0}, {kNoCarrier}, {kNoCarrier}, {}, false},
      {"a wait interrupted by a stray signal goes on",
       {EINTR, 0},
       {kNoCarrier},
       {kNoCarrier},
       {},
       false},
      {"a carrier drop sampled where TIOCMIWAIT answers ENOTTY",
       {ENOTTY},
       {kCarrier, kCarrier, kNoCarrier},
       {kCarrier, kCarrier, kNoCarrier},
       {},
       true},
      {"the same where it answers EINVAL",
       {EINVAL},
       {kCarrier, kNoCarrier},
       {kCarrier, kNoCarrier},
       {},
       true},
      {"a device gone away (EIO)", {EIO}, {kCarrier}, {}, std::string(kHungUp), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedStatus status(c.lines, c.waits);
    RecordingLine line;
    std::optional<ModemWatcher> watcher(std::in_place, status, line);
    RecordingLine::Reports reports = line.awaitReports([&](const RecordingLine::Reports& r) {
      return r.lines.size() >= c.reported.size() && r.gone == c.gone;
    });
    watcher.reset();
    reports = line.reports();
    ASSERT_GE(reports.lines.size(), c.reported.size());
    // Sampling goes on with the last lines until the watcher stops.
    reports.lines.resize(c.reported.size());
    EXPECT_EQ(reports.lines, c.reported);
    EXPECT_EQ(reports.gone, c.gone);
    if (c.sampled) {
      EXPECT_EQ(status.waitsMade(), 1) << "TIOCMIWAIT asked again after the driver refused it";
      std::vector<Steady::time_point> reads = status.reads();
      for (std::size_t i = 1; i < reads.size(); ++i) {
        EXPECT_GE(reads[i] - reads[i - 1], ModemWatcher::kSampleStep) << "sample " << i;
      }
    }
  }
}

// What the driver counts as lost (TIOCGICOUNT) since the port's last read is
// reported with the next bytes read: the UART's overruns as a line error,
// the kernel's full buffer as an overflow. The tty is a pty whose status
// calls the test answers.
TEST(TtyPortStatus, LostBytesCountedByTheDriverAreReportedAtTheNextRead) {
  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(master);
  ASSERT_EQ(::grantpt(master.get()), 0);
  ASSERT_EQ(::unlockpt(master.get()), 0);
  const std::string slave = ::ptsname(master.get());
  ScriptedStatus* status = nullptr;
  std::unique_ptr<OnDemandPort> port =
      openTtyPort(slave, {2400, Parity::None, 8, 1}, {"COM1", slave, {}}, [&](int) {
        auto scripted =
            std::make_unique<ScriptedStatus>(std::vector<ModemLines>{kCarrier}, std::vector<int>{});
        status = scripted.get();
        return scripted;
      });
  ASSERT_NE(status, nullptr);
  RecordingLine line;
  port->start(line);

  struct Step {
    const char* name;
    LostByteCounts counted;  // by the driver so far
    int lineErrors;          // reported so far
    int overflows;
  };
  const Step steps[] = {
      {"nothing lost", {0, 0}, 0, 0}, {"an overrun", {1, 0}, 1, 0}, {"a full buffer", {1, 1}, 1, 1},
      {"nothing more", {1, 1}, 1, 1}, {"both", {3, 2}, 2, 2},
  };
  std::string typed;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    status->setLost(step.counted);
    ASSERT_EQ(::write(master.get(), "k", 1), 1);
    typed += "k";
    pollfd typedIn = {port->descriptor(), POLLIN, 0};
    ASSERT_EQ(::poll(&typedIn, 1, 10000), 1) << "the key did not reach the tty";
    ASSERT_TRUE(port->readAvailable(16));
    RecordingLine::Reports reports = line.reports();
    EXPECT_EQ(reports.bytes, typed);
    EXPECT_EQ(reports.lineErrors, step.lineErrors);
    EXPECT_EQ(reports.overflows, step.overflows);
  }
  port->close();
}

}  // namespace
}  // namespace yarnspin
