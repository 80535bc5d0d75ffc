// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <thread>

#include "base/mutex.h"
#include "line/port_side.h"

namespace yarnspin {

// The driver's counts of received bytes lost, as TIOCGICOUNT gives them.
struct LostByteCounts {
  int device = 0;  // the UART's overruns: a line error
  int buffer = 0;  // the kernel's buffer was full: an overflow
  bool operator==(const LostByteCounts&) const = default;
};

// The status calls of a serial device besides its reads and writes, as the
// tty port and its ModemWatcher make them: the device's own are ioctl(2)
// calls on its descriptor (deviceStatus); a test drives its own. Each
// returns 0 or the errno of the call.
class SerialStatus {
 public:
  virtual ~SerialStatus() = default;
  // TIOCMGET: DSR, CTS and CD now, into `lines`.
  virtual int readModemLines(ModemLines& lines) noexcept = 0;
  // TIOCMIWAIT: waits until DSR, CTS or CD changes. EINTR once interruptWait
  // has ended it; an unsupported call (isUnsupportedCall) when the driver
  // cannot wait; EIO once the device has gone away.
  virtual int awaitModemChange() noexcept = 0;
  // Ends the awaitModemChange that `waiter` is in (with EINTR); one that
  // `waiter` has not entered yet may miss it, so it is repeated until the
  // waiter has left.
  virtual void interruptWait(std::thread& waiter) noexcept = 0;
  // TIOCGICOUNT: the driver's counts of lost bytes, into `counts`.
  virtual int readLostBytes(LostByteCounts& counts) noexcept = 0;
};

// The device's own calls on `fd`, which outlives them; the wait is ended by
// the wake signal (host/wake_signal.h).
std::unique_ptr<SerialStatus> deviceStatus(int fd);

// Whether `err` answers a status call that the driver does not have (a pty
// has none of the modem calls).
bool isUnsupportedCall(int err);

// Follows DSR, CTS and CD of a serial device on a thread of its own, which
// sleeps in TIOCMIWAIT until a line changes and then reports the lines to
// `line`; on a driver that refuses TIOCMIWAIT it reads them every 55 ms
// instead. A device gone away (EIO) is the caller gone (kHungUp); any other
// failure of the wait ends the watching. The thread reports to the line
// only, never through the port, and without the port's lock; `status` and
// `line` outlive the watcher.
class ModemWatcher {
 public:
  static constexpr std::chrono::milliseconds kSampleStep{55};

  ModemWatcher(SerialStatus& status, PortSide& line);
  ModemWatcher(const ModemWatcher&) = delete;
  ModemWatcher& operator=(const ModemWatcher&) = delete;
  // Stops the thread and waits for it.
  ~ModemWatcher() REQUIRES(!mutex_);

 private:
  bool stopping() REQUIRES(!mutex_);
  void report();
  void run() REQUIRES(!mutex_);

  SerialStatus& status_;
  PortSide& line_;
  Mutex mutex_;
  CondVar stopped_{&mutex_};
  bool stop_ GUARDED_BY(mutex_) = false;
  bool exited_ GUARDED_BY(mutex_) = false;
  std::thread thread_;
};

}  // namespace yarnspin
