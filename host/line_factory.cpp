// SPDX-License-Identifier: MIT
#include "host/line_factory.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/mutex.h"
#include "base/run_error.h"
#include "base/system_errors.h"
#include "line/serial_line.h"
#include "line/serial_params.h"
#include "host/line_port.h"
#include "host/rfc2217_port.h"
#include "host/stream_port.h"
#include "host/tty_port.h"
#include "host/unique_fd.h"
#include "host/wake_signal.h"

namespace yarnspin {
namespace {

constexpr const char* kIoThreadName = "yarnspin-line";
// The longest wait between two steps of a drain: a second break, which
// stops the drain, is seen within it.
constexpr milliseconds kDrainLookLimit{100};

// Milliseconds from now to `deadline` for poll(), rounded up so that a wait
// never ends before it.
int pollTimeout(Instant deadline) {
  auto left = deadline - std::chrono::steady_clock::now();
  if (left <= left.zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

UniqueFd newEventFd(const ErrorDetail& about) {
  int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) throw errorFromErrno(errno, IoStep::Device, about);
  return UniqueFd(fd);
}

// False when the wake-up could not be written. A full counter (EAGAIN) is
// a wake-up already pending.
bool signalEventFd(int fd) noexcept {
  std::uint64_t one = 1;
  for (;;) {
    if (::write(fd, &one, sizeof one) == sizeof one) return true;
    if (errno == EINTR) continue;
    return errno == EAGAIN;
  }
}

void drainEventFd(int fd) noexcept {
  std::uint64_t count;
  [[maybe_unused]] ssize_t n = ::read(fd, &count, sizeof count);
}

// The caller's line on a host device: the line's rules in SerialLine, the
// device in a LinePort, and the line's I/O thread, which sends what the
// device could not take at once and watches the device while the door goes
// on. The door's thread writes a screen to the device itself (writeThrough)
// and wakes the I/O thread only for what is left. Who reads the device is the
// line's kind, after its port's: on a port read on demand (OnDemandLine: a
// tty, a plain stream) the door's thread reads it while it waits for a key,
// and the I/O thread only watches for the end of the connection; on a port
// that talks (TalkingLine: telnet, RFC 2217) the I/O thread reads everything
// and wakes the door's thread. The I/O thread sleeps in poll() on the
// device, its wake-up descriptor and the host break's descriptor.
//
// Every call of the port, on either thread, is made under portMutex_; the
// line has a lock of its own, taken after it. A tty's modem watcher, a
// third thread, reports to the line without the port's lock.
class HostLine : public LineDevice, private PortControl {
 public:
  HostLine(const HostLine&) = delete;
  HostLine& operator=(const HostLine&) = delete;
  ~HostLine() override { release(); }

  // Starts the I/O thread and opens the line (DTR and RTS, then DSR).
  void open() REQUIRES(!portMutex_) {
    {
      MutexLock lock(portMutex_);
      port_->start(line_);
    }
    ioThread_ = std::thread([this] { ioThreadLoop(); });
    // So that the host's tools (ps -L, top -H) tell it apart.
    pthread_setname_np(ioThread_.native_handle(), kIoThreadName);
    line_.open();
  }

  void send(std::string_view bytes) override { line_.send(bytes); }
  void sendPieces(std::span<const std::string_view> pieces) override { line_.sendPieces(pieces); }
  void flush() noexcept override { line_.flush(); }
  std::uint8_t receive() override { return line_.receive(); }
  std::optional<std::uint8_t> receiveBy(Instant deadline) override {
    return line_.receiveBy(deadline);
  }
  void shut() noexcept override { line_.shut(); }
  void suspend() noexcept override { line_.suspend(); }
  void resume() noexcept override { line_.resume(); }
  void checkPresent() override { line_.checkPresent(); }
  std::size_t waitingInput() override { return line_.waitingInput(); }
  void discardTypeAhead(std::size_t keep) noexcept override { line_.discardTypeAhead(keep); }
  void limitCall(Instant deadline, std::string farewell) override {
    line_.limitCall(deadline, std::move(farewell));
  }

 protected:
  HostLine(std::unique_ptr<LinePort> port, Clock& clock, PolledBreak& breaks,
           const ErrorDetail& about, SerialLine::Limits limits, CallEndSignal* ends)
      : clock_(clock),
        breaks_(breaks),
        port_(std::move(port)),
        line_(*this, clock, breaks, limits, deviceOf(*port_)),
        ends_(ends),
        chunk_(line_.transmitCapacity()),
        ioThreadWake_(newEventFd(about)) {
    line_.describeAs(about);
  }

  // The kind of line a port's device makes.
  static SerialLine::Device deviceOf(const LinePort& port) {
    return port.isStream() ? SerialLine::Device::Stream : SerialLine::Device::Serial;
  }

  // What the I/O thread watches the port's input for, the receive queue
  // having `room`.
  struct InputWatch {
    short events = 0;          // to poll the port's descriptor for
    bool read = false;         // input is read as it comes
    bool handOverNow = false;  // input that the port holds goes without waiting
  };
  virtual InputWatch watchInput(std::size_t room) REQUIRES(portMutex_) = 0;

  // Stops the I/O thread and lets the port go. Each kind's destructor calls
  // it first, so that the thread never runs on a line half destroyed.
  void release() noexcept override REQUIRES(!portMutex_) {
    stopIoThread();
    MutexLock lock(portMutex_);
    if (released_) return;
    released_ = true;
    port_->close();
  }

  void takeInput() noexcept override REQUIRES(!portMutex_) {
    MutexLock lock(portMutex_);
    if (released_) return;
    std::size_t room = line_.receiveRoom();
    if (room > 0) port_->readAvailable(room);
  }

  Clock& clock_;
  PolledBreak& breaks_;
  // Taken before the line's lock when both are: the line calls the port
  // (PortControl) without its lock, but for the wake-ups, which take no lock.
  Mutex portMutex_ ACQUIRED_BEFORE(line_.lineLock());
  std::unique_ptr<LinePort> port_ PT_GUARDED_BY(portMutex_);
  bool released_ GUARDED_BY(portMutex_) = false;
  SerialLine line_;

 private:
  // A wake-up of the I/O thread that cannot be written leaves what waits
  // for it (output, room for input) waiting for ever: the line has failed.
  bool wakeIoThread() noexcept override { return signalEventFd(ioThreadWake_.get()); }

  void setControlLines(bool dtr, bool rts) noexcept override REQUIRES(!portMutex_) {
    {
      MutexLock lock(portMutex_);
      if (released_) return;
      port_->setControlLines(dtr, rts);
    }
    // A backlog of commands may wait for room.
    if (!wakeIoThread()) line_.markGone(kLineFailed);
  }
  void callerGone(std::string_view reason) noexcept override {
    if (ends_) ends_->callerGone(reason);
  }
  void writeThrough() noexcept override REQUIRES(!portMutex_) {
    MutexLock lock(portMutex_);
    if (released_) return;
    writeQueued();
    if ((port_->hasBacklog() || line_.ioThreadWork().sendable) && !wakeIoThread()) {
      line_.markGone(kLineFailed);
    }
  }
  // The port's drain goes in steps that do not wait, each under portMutex_,
  // and the waits between them are made without it: the I/O thread keeps
  // the port meanwhile (the caller's input, a hang-up).
  void drainPort(Instant deadline) noexcept override REQUIRES(!portMutex_) {
    for (;;) {
      LinePort::DrainStep step;
      {
        MutexLock lock(portMutex_);
        if (released_) return;
        step = port_->drainStep();
        if (step.done) return;
        if (clock_.now() >= deadline || breaks_.stopAtOnce()) {
          port_->dropOutput();
          return;
        }
      }
      awaitDrainStep(step, deadline);
    }
  }
  // Between two steps of a drain: until the port's descriptor has room or its
  // time to look again has come, no later than `deadline`, and never so long
  // that a second break (stop at once) waits for it.
  void awaitDrainStep(const LinePort::DrainStep& step, Instant deadline) noexcept {
    const Instant now = clock_.now();
    Instant until = std::min(deadline, now + kDrainLookLimit);
    if (step.descriptor < 0) until = std::min(until, now + step.lookAgainIn);
    const milliseconds wait =
        std::max(std::chrono::ceil<milliseconds>(until - now), milliseconds(0));
    if (step.descriptor < 0) {
      clock_.sleepFor(wait);
      return;
    }
    pollfd room = {step.descriptor, POLLOUT, 0};
    ::poll(&room, 1, static_cast<int>(wait.count()));
  }
  void discardInput() noexcept override REQUIRES(!portMutex_) {
    MutexLock lock(portMutex_);
    if (!released_) port_->discardInput();
  }

  // Stops the I/O thread and waits for it. When its wake-up cannot be
  // written, the wake signal ends its wait instead: the thread takes the
  // signal only inside its wait, so one sent at any moment is not missed.
  void stopIoThread() noexcept {
    stop_ = true;
    if (!ioThread_.joinable()) return;
    if (!wakeIoThread()) pthread_kill(ioThread_.native_handle(), wakeSignal());
    ioThread_.join();
  }

  // Writes what the device takes now of the sendable output.
  void writeQueued() noexcept REQUIRES(portMutex_) {
    std::size_t count = line_.peekOutput(chunk_);
    if (count == 0 && !port_->hasBacklog()) return;
    std::size_t taken = port_->writeSome(std::span(chunk_.data(), count));
    if (taken > 0) line_.outputSent(taken);
  }

  void ioThreadLoop() REQUIRES(!portMutex_) {
    // The wake signal stays pending outside the wait, and ends the next one.
    sigset_t wakeOnly;
    sigemptyset(&wakeOnly);
    sigaddset(&wakeOnly, wakeSignal());
    sigset_t waitMask;
    pthread_sigmask(SIG_BLOCK, &wakeOnly, &waitMask);
    sigdelset(&waitMask, wakeSignal());
    const timespec noWait = {0, 0};
    bool portOpen = true;
    while (!stop_) {
      bool wantOutputRoom;
      InputWatch input;
      std::size_t room;
      int portFd = -1;
      int outputFd = -1;
      {
        MutexLock lock(portMutex_);
        SerialLine::IoThreadWork work = line_.ioThreadWork();
        wantOutputRoom = port_->hasBacklog() || work.sendable;
        room = work.receiveRoom;
        input = watchInput(room);
        if (portOpen) {
          portFd = port_->descriptor();
          outputFd = port_->outputDescriptor();
        }
      }
      // With the receive queue full, input waits in the device (or the port)
      // until the door has read half of it; a hang-up is still seen.
      auto events =
          static_cast<short>(input.events | (wantOutputRoom && outputFd == portFd ? POLLOUT : 0));
      pollfd fds[4] = {
          {portFd, events, 0},
          {ioThreadWake_.get(), POLLIN, 0},
          {breaks_.wakeFd(), POLLIN, 0},
          {outputFd != portFd && wantOutputRoom ? outputFd : -1, POLLOUT, 0},
      };
      // Held input that the queue can take now goes without waiting.
      if (::ppoll(fds, 4, input.handOverNow ? &noWait : nullptr, &waitMask) < 0) {
        if (errno == EINTR) continue;
        line_.markGone(kLineFailed);
        return;
      }
      if (fds[1].revents & POLLIN) drainEventFd(ioThreadWake_.get());
      if (fds[2].revents & POLLIN) {
        // The break stays recorded; the door's thread is woken to notice it
        // (a second one cuts the end of the run short).
        char drained[16];
        while (::read(breaks_.wakeFd(), drained, sizeof drained) > 0) {
        }
        line_.wakeDoorThread();
      }
      if (stop_) break;
      if (fds[0].revents & POLLNVAL) portOpen = false;
      MutexLock lock(portMutex_);
      if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLRDHUP)) || input.handOverNow) {
        if (input.read || room > 0) {
          portOpen = port_->readAvailable(room);
        } else {
          line_.markGone(kHungUp);
          portOpen = false;
        }
      }
      if (portOpen && ((fds[0].revents | fds[3].revents) & (POLLOUT | POLLERR))) writeQueued();
    }
  }

  CallEndSignal* ends_;
  // The bytes of one write: a whole transmit queue.
  std::vector<std::uint8_t> chunk_ GUARDED_BY(portMutex_);
  UniqueFd ioThreadWake_;  // wakes the I/O thread
  std::atomic<bool> stop_{false};
  std::thread ioThread_;
};

// A line on a port read on demand: the door's thread reads the device while
// it waits for a key, so that a key costs one read and one wake-up of the
// door's thread; the device keeps what arrives meanwhile, and the I/O thread
// watches it only for its end. The door's thread waits in poll() on the
// device and a wake-up descriptor of its own; the host's break reaches it
// through that descriptor, which the I/O thread, polling the break's own,
// signals (SerialLine::wakeDoorThread).
class OnDemandLine final : public HostLine {
 public:
  OnDemandLine(std::unique_ptr<OnDemandPort> port, Clock& clock, PolledBreak& breaks,
               const ErrorDetail& about, SerialLine::Limits limits, CallEndSignal* ends)
      : HostLine(std::move(port), clock, breaks, about, limits, ends),
        readerWake_(newEventFd(about)) {}
  ~OnDemandLine() override { release(); }

 private:
  // A hang-up is reported whatever the events asked for.
  InputWatch watchInput(std::size_t) override REQUIRES(portMutex_) {
    return {static_cast<short>(POLLRDHUP)};
  }

  void awaitInput(Instant deadline) noexcept override REQUIRES(!portMutex_) {
    int fd = -1;
    {
      MutexLock lock(portMutex_);
      if (released_) return;
      fd = port_->descriptor();
    }
    pollfd fds[2] = {
        {fd, POLLIN, 0},
        {readerWake_.get(), POLLIN, 0},
    };
    if (::poll(fds, 2, pollTimeout(deadline)) < 0) {
      if (errno != EINTR) line_.markGone(kLineFailed);
      return;
    }
    if (fds[1].revents & POLLIN) drainEventFd(readerWake_.get());
    if (fds[0].revents & POLLNVAL) {
      line_.markGone(kLineFailed);  // the device went away under the line
    } else if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      takeInput();
    }
  }
  bool wakeReader() noexcept override { return signalEventFd(readerWake_.get()); }

  UniqueFd readerWake_;  // wakes the door's thread in awaitInput
};

// A line on a port that talks: the I/O thread reads the port as input comes
// (while the receive queue or the port's hold has room) and hands it over,
// and wakes the door's thread, which waits on a condition of its own.
class TalkingLine final : public HostLine {
 public:
  TalkingLine(std::unique_ptr<TalkingPort> port, Clock& clock, PolledBreak& breaks,
              const ErrorDetail& about, SerialLine::Limits limits, CallEndSignal* ends)
      : HostLine(std::move(port), clock, breaks, about, limits, ends) {}
  ~TalkingLine() override { release(); }

 private:
  InputWatch watchInput(std::size_t room) override REQUIRES(portMutex_) {
    // The line was made with a TalkingPort.
    const auto& port = static_cast<const TalkingPort&>(*port_);
    const bool read = room > 0 || port.holdRoom() > 0;
    return {static_cast<short>(read ? POLLIN : 0), read, room > 0 && port.heldInput() > 0};
  }

  void awaitInput(Instant deadline) noexcept override REQUIRES(!readerMutex_) {
    MutexLock lock(readerMutex_);
    while (!readerWoken_ && clock_.now() < deadline) clock_.wait(readerMutex_, woken_, deadline);
    readerWoken_ = false;
  }
  bool wakeReader() noexcept override REQUIRES(!readerMutex_) {
    MutexLock lock(readerMutex_);
    readerWoken_ = true;
    woken_.signalAll(readerMutex_);
    return true;
  }

  // Taken with the line's lock held (wakeReader), never the other way round.
  Mutex readerMutex_ ACQUIRED_AFTER(line_.lineLock());
  CondVar woken_{&readerMutex_};
  bool readerWoken_ GUARDED_BY(readerMutex_) = false;  // since the door's last wait
};

// The line of `port`, of the port's kind.
std::unique_ptr<HostLine> makeHostLine(AnyLinePort port, Clock& clock, PolledBreak& breaks,
                                       const ErrorDetail& about, SerialLine::Limits limits,
                                       CallEndSignal* ends) {
  return std::visit(
      [&](auto&& kind) -> std::unique_ptr<HostLine> {
        using Port = typename std::remove_reference_t<decltype(kind)>::element_type;
        if constexpr (std::is_same_v<Port, OnDemandPort>) {
          return std::make_unique<OnDemandLine>(std::move(kind), clock, breaks, about, limits,
                                                ends);
        } else {
          return std::make_unique<TalkingLine>(std::move(kind), clock, breaks, about, limits, ends);
        }
      },
      std::move(port));
}

}  // namespace

std::unique_ptr<LineDevice> HostLineOpener::open(const LineName& name, const LineSettings& settings,
                                                 std::string_view label) {
  const ErrorDetail about{std::string(label), name.text, {}};
  AnyLinePort port;
  switch (name.kind) {
    case LineName::Kind::Device:
      port = openTtyPort(name.devicePath, settings, about);
      break;
    case LineName::Kind::Rfc2217:
      port = openRfc2217Port(name.address, settings, about, breaks_);
      break;
    case LineName::Kind::Stdio:
      port = openStdioPort(streams_, about);
      break;
    case LineName::Kind::Descriptor:
      port = name.descriptor == 0 ? openStdioPort(streams_, about)
                                  : openDescriptorPort(name.descriptor, streams_, about);
      break;
    case LineName::Kind::Tcp:
      port = openTcpPort(name.address, streams_, about, breaks_);
      break;
  }
  SerialLine::Limits limits;
  // A stream has no DTR to drop: it ends without the modem's hang-up pause,
  // so that a host that kills the door soon after its signal finds it gone.
  // An RFC 2217 port is a serial port, whose DTR the server drops.
  const bool stream = name.kind == LineName::Kind::Stdio ||
                      name.kind == LineName::Kind::Descriptor || name.kind == LineName::Kind::Tcp;
  if (stream) limits.hangUpPause = milliseconds(0);
  return openHostLine(std::move(port), clock_, breaks_, about, limits, ends_);
}

std::unique_ptr<LineDevice> openHostLine(AnyLinePort port, Clock& clock, PolledBreak& breaks,
                                         const ErrorDetail& about, SerialLine::Limits limits,
                                         CallEndSignal* ends) {
  std::unique_ptr<HostLine> line =
      makeHostLine(std::move(port), clock, breaks, about, limits, ends);
  line->open();
  return line;
}

}  // namespace yarnspin
