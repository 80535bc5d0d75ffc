/*
 * Opens a local serial device and carries a caller's bytes over it. The opener parses the
 * parameters, finds the device path, sets the terminal modes and raises the modem lines before
 * handing out a TtyLine. The descriptor is non-blocking: sending and receiving try the system call
 * first and wait in poll() only on EAGAIN, together with the break signal's descriptor, so a host
 * break can interrupt either wait. A hangup reaches the user of the line as CallerGone, other
 * failures as errors made from errno.
 */
#include "host/serial_host.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <string>

#include "channels/run_error.h"
#include "channels/serial_params.h"
#include "host/break_signal.h"
#include "host/errors.h"
#include "host/unique_fd.h"

namespace yarnspin {
namespace {

// Speeds that are not listed fall to the default and run at 19200, so a new speed needs its own
// case here.
speed_t speedConstant(int speed) {
  switch (speed) {
    case 75:
      return B75;
    case 110:
      return B110;
    case 150:
      return B150;
    case 300:
      return B300;
    case 600:
      return B600;
    case 1200:
      return B1200;
    case 1800:
      return B1800;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    default:
      return B19200;
  }
}

// Changes the modes the device already has instead of building them from nothing, and throws if
// they can't be read or set.
void configure(int fd, const LineSettings& settings) {
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) throw errorFromErrno(errno, IoStep::Device);
  cfmakeraw(&tio);
  // The size, parity, stop and flow-control bits are cleared first because the code below only ORs
  // bits in; a leftover PARODD would turn even parity into odd.
  tio.c_cflag &= static_cast<tcflag_t>(~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CMSPAR));
  // CLOCAL makes the driver ignore the carrier line, and CREAD enables the receiver.
  tio.c_cflag |= CLOCAL | CREAD;
  switch (settings.dataBits) {
    case 5:
      tio.c_cflag |= CS5;
      break;
    case 6:
      tio.c_cflag |= CS6;
      break;
    case 7:
      tio.c_cflag |= CS7;
      break;
    default:
      tio.c_cflag |= CS8;
      break;
  }
  switch (settings.parity) {
    case Parity::None:
      break;
    case Parity::Odd:
      tio.c_cflag |= PARENB | PARODD;
      break;
    case Parity::Even:
      tio.c_cflag |= PARENB;
      break;
    // CMSPAR makes the parity bit constant: 1 with PARODD set (mark), 0 without it (space).
    case Parity::Mark:
      tio.c_cflag |= PARENB | PARODD | CMSPAR;
      break;
    case Parity::Space:
      tio.c_cflag |= PARENB | CMSPAR;
      break;
  }
  if (settings.stopBits == 2) tio.c_cflag |= CSTOPB;
  tio.c_iflag &= static_cast<tcflag_t>(~(IXON | IXOFF | IXANY | INPCK));
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  cfsetispeed(&tio, speedConstant(settings.speed));
  cfsetospeed(&tio, speedConstant(settings.speed));
  if (tcsetattr(fd, TCSANOW, &tio) != 0) throw errorFromErrno(errno, IoStep::Device);
  // Bytes that arrived before the new settings took effect may have been framed wrongly, so they
  // are dropped.
  tcflush(fd, TCIFLUSH);
}

// Switches DTR and RTS together and leaves the other lines alone; the result is ignored so that
// devices without them still work.
void setModemLines(int fd, bool on) {
  int bits = TIOCM_DTR | TIOCM_RTS;
  ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits);  // a pty has no modem lines
}

// A serial device used directly: writes go to the kernel's queue, reads wait in poll().
class TtyLine : public LineDevice {
 public:
  explicit TtyLine(UniqueFd fd) : fd_(std::move(fd)) {}

  // Returns once the kernel has accepted every byte, which may be before they are transmitted. A
  // partial write only shortens the view: if 3 of 10 bytes go, the next round offers the other 7.
  void send(std::string_view bytes) override {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        waitFor(POLLOUT);
        continue;
      }
      if (n < 0 && errno == EIO) throw CallerGone{"Caller hung up."};
      throw errorFromErrno(errno, IoStep::Write);
    }
  }

  std::uint8_t receive() override {
    for (;;) {
      std::uint8_t byte;
      ssize_t n = ::read(fd_.get(), &byte, 1);
      if (n == 1) return byte;
      // End of file and EIO are both how a terminal reports a hangup.
      if (n == 0 || (n < 0 && errno == EIO)) throw CallerGone{"Caller hung up."};
      if (errno == EINTR) continue;
      if (errno != EAGAIN) throw errorFromErrno(errno, IoStep::Read);
      waitFor(POLLIN);
    }
  }

  void shut() noexcept override {
    // Output must leave before DTR drops, since a modem may hang up on that and lose the caller's
    // last text.
    tcdrain(fd_.get());
    setModemLines(fd_.get(), false);
    fd_.reset();
  }
  void suspend() noexcept override { tcdrain(fd_.get()); }
  // Input that arrived while the line was suspended is discarded.
  void resume() noexcept override { tcflush(fd_.get(), TCIFLUSH); }

 private:
  // May return without the line being ready, for instance when only the wake descriptor fired, so
  // callers retry their system call in a loop.
  void waitFor(short events) {
    pollfd fds[2] = {{fd_.get(), events, 0}, {BreakSignal::wakeFd(), POLLIN, 0}};
    for (;;) {
      int ready = ::poll(fds, 2, -1);
      if (ready < 0 && errno == EINTR) {
        BreakSignal::check();
        continue;
      }
      BreakSignal::check();
      // A hangup counts only when the awaited event is absent: with POLLIN and POLLHUP together,
      // the bytes still queued are read first.
      if (fds[0].revents & (POLLHUP | POLLERR) && !(fds[0].revents & events)) {
        throw CallerGone{"Caller hung up."};
      }
      return;
    }
  }

  UniqueFd fd_;
};

std::string devicePath(int port) {
  const char* name = port == 1 ? "YARNSPIN_COM1" : "YARNSPIN_COM2";
  const char* value = std::getenv(name);
  // A variable set to an empty string counts as unset. Ports other than 1 use the second name and
  // default.
  if (value && *value) return value;
  return port == 1 ? "/dev/ttyS0" : "/dev/ttyS1";
}

}  // namespace

LineOpener hostLineOpener() {
  return [](int port, std::string_view parameterText) -> std::unique_ptr<LineDevice> {
    LineSettings settings = parseParameterText(parameterText);
    std::string path = devicePath(port);
    // O_NONBLOCK keeps open() from waiting for a carrier and gives the EAGAIN that send and
    // receive rely on; O_NOCTTY keeps the device from becoming the controlling terminal.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      throw RunError(errno == ENOENT || errno == ENXIO || errno == ENODEV
                         ? ErrorCode::DeviceUnavailable
                         : errorFromErrno(errno, IoStep::Device).code());
    }
    // Owned before anything else can throw, so a failing configure still closes the descriptor.
    UniqueFd owned(fd);
    configure(owned.get(), settings);
    // Raised last, so that the line is already set up when the other side sees DTR.
    setModemLines(owned.get(), true);
    return std::make_unique<TtyLine>(std::move(owned));
  };
}

}  // namespace yarnspin
