// SPDX-License-Identifier: MIT
#include "host/tty_port.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/run_error.h"
#include "base/system_errors.h"
#include "host/network_connection.h"
#include "host/unique_fd.h"

namespace yarnspin {
namespace {

// At most one transmit queue goes to the kernel at once, so that a modem
// line going off holds back all but a little of the output.
constexpr std::size_t kWriteChunk = kLineQueueBytes;
// The step of the wait for the driver to send what it holds.
constexpr std::chrono::milliseconds kDrainStep{10};

class TtyPort final : public OnDemandPort {
 public:
  // `status` makes the status calls on `fd`; without modem lines (a pty)
  // none is made.
  TtyPort(UniqueFd fd, std::unique_ptr<SerialStatus> status, bool hasModemLines)
      : fd_(std::move(fd)), status_(std::move(status)), hasModemLines_(hasModemLines) {
    decoded_.reserve(kReadSize);
    lostSeen_ = lostBytes();
  }
  ~TtyPort() override { close(); }

  void start(PortSide& line) override {
    line_ = &line;
    ModemLines lines;  // without modem lines, DSR and CTS on
    if (!hasModemLines_ || status_->readModemLines(lines) == 0) line.setModemLines(lines);
    if (hasModemLines_) watcher_ = std::make_unique<ModemWatcher>(*status_, line);
  }

  int descriptor() const noexcept override { return fd_.get(); }

  bool readAvailable(std::size_t limit) noexcept override {
    std::uint8_t raw[kReadSize];
    while (limit > 0) {
      std::size_t wanted = std::min(limit, sizeof raw);
      ssize_t count = ::read(fd_.get(), raw, wanted);
      if (count > 0) {
        decoded_.clear();
        decoder_.decode(std::span(raw, static_cast<std::size_t>(count)), decoded_);
        line_->deliver(decoded_);
        noteLostBytes();
        limit -= std::min(limit, decoded_.size());
        // A short read took all there was: a key costs one read.
        if (static_cast<std::size_t>(count) < wanted) return true;
        continue;
      }
      if (count == 0 || errno == EIO) {
        line_->markGone(kHungUp);
        return false;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return true;
      line_->transferFailed(errno);
      return false;
    }
    return true;
  }

  std::size_t writeSome(std::span<const std::uint8_t> bytes) noexcept override {
    for (;;) {
      ssize_t count = ::write(fd_.get(), bytes.data(), std::min(bytes.size(), kWriteChunk));
      if (count >= 0) return static_cast<std::size_t>(count);
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return 0;
      if (errno == EIO) {
        line_->markGone(kHungUp);
      } else {
        line_->transferFailed(errno);
      }
      return 0;
    }
  }

  void setControlLines(bool dtr, bool rts) noexcept override {
    if (!hasModemLines_ || !fd_) return;
    int raise = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
    int drop = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
    if (raise) ioctl(fd_.get(), TIOCMBIS, &raise);
    if (drop) ioctl(fd_.get(), TIOCMBIC, &drop);
  }

  void discardInput() noexcept override {
    if (!fd_) return;
    tcflush(fd_.get(), TCIFLUSH);
    decoder_.reset();
  }

  DrainStep drainStep() noexcept override {
    // tcdrain has no limit: a stalled device would keep the door for ever.
    // The driver's count is looked at in short steps instead, and only in a
    // drain, at the end of a run or before a command.
    int pending = 0;
    if (!fd_ || ioctl(fd_.get(), TIOCOUTQ, &pending) != 0 || pending <= 0) return {};
    return {false, -1, kDrainStep};
  }

  void dropOutput() noexcept override {
    if (fd_) tcflush(fd_.get(), TCOFLUSH);
  }

  void close() noexcept override {
    watcher_.reset();
    // Whatever could not be sent by now never will be; a close with output
    // pending could wait for it.
    if (fd_) tcflush(fd_.get(), TCOFLUSH);
    fd_.reset();
  }

 private:
  static constexpr std::size_t kReadSize = 512;

  // A driver without the counters reports none.
  LostByteCounts lostBytes() const {
    LostByteCounts counts;
    if (!hasModemLines_ || status_->readLostBytes(counts) != 0) return {};
    return counts;
  }

  // Bytes the driver lost since the last look: a line error when the UART
  // lost them, an overflow when the kernel's buffer had no room.
  void noteLostBytes() {
    if (!hasModemLines_) return;
    LostByteCounts counts = lostBytes();
    if (counts.device != lostSeen_.device) line_->lineErrorSeen();
    if (counts.buffer != lostSeen_.buffer) line_->overflowSeen();
    lostSeen_ = counts;
  }

  UniqueFd fd_;
  std::unique_ptr<SerialStatus> status_;
  bool hasModemLines_;
  PortSide* line_ = nullptr;
  MarkedInputDecoder decoder_;
  std::vector<ReceivedByte> decoded_;
  LostByteCounts lostSeen_;
  std::unique_ptr<ModemWatcher> watcher_;
};

}  // namespace

std::optional<speed_t> speedConstant(int bitsPerSecond) {
  static constexpr std::pair<int, speed_t> kSpeeds[] = {
      {50, B50},         {75, B75},         {110, B110},        {134, B134},
      {150, B150},       {200, B200},       {300, B300},        {600, B600},
      {1200, B1200},     {1800, B1800},     {2400, B2400},      {4800, B4800},
      {9600, B9600},     {19200, B19200},   {38400, B38400},    {57600, B57600},
      {115200, B115200}, {230400, B230400}, {460800, B460800},  {500000, B500000},
      {576000, B576000}, {921600, B921600}, {1000000, B1000000}};
  for (auto [speed, constant] : kSpeeds) {
    if (speed == bitsPerSecond) return constant;
  }
  return std::nullopt;
}

void setLineTermios(termios& tio, const LineSettings& settings) {
  cfmakeraw(&tio);
  tio.c_iflag &= static_cast<tcflag_t>(~(IGNBRK | BRKINT | IGNPAR | INPCK | ISTRIP | INLCR | IGNCR |
                                         ICRNL | IUCLC | IXON | IXANY | IXOFF | IMAXBEL | IUTF8));
  // Breaks and framing errors are marked in the input; with a parity bit,
  // INPCK would mark parity errors too, so it stays off then.
  tio.c_iflag |= PARMRK;
  if (settings.parity == Parity::None) tio.c_iflag |= INPCK;
  tio.c_oflag &= static_cast<tcflag_t>(~OPOST);
  tio.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL | ICANON | ISIG | IEXTEN | EXTPROC));

  tio.c_cflag &= static_cast<tcflag_t>(~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS));
  tio.c_cflag |= CLOCAL | CREAD | HUPCL;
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
    case Parity::Mark:
      tio.c_cflag |= PARENB | PARODD | CMSPAR;
      break;
    case Parity::Space:
      tio.c_cflag |= PARENB | CMSPAR;
      break;
  }
  if (settings.stopBits == 2) tio.c_cflag |= CSTOPB;
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  speed_t speed = speedConstant(settings.speed).value_or(B300);
  cfsetispeed(&tio, speed);
  cfsetospeed(&tio, speed);
}

void MarkedInputDecoder::decode(std::span<const std::uint8_t> raw, std::vector<ReceivedByte>& out) {
  for (std::uint8_t byte : raw) {
    switch (pending_) {
      case 0:
        if (byte == 255) {
          pending_ = 1;
        } else {
          out.push_back({byte, false});
        }
        break;
      case 1:
        if (byte == 0) {
          pending_ = 2;
          break;
        }
        out.push_back({255, false});
        if (byte != 255) out.push_back({byte, false});
        pending_ = 0;
        break;
      default:
        out.push_back({byte, true});
        pending_ = 0;
        break;
    }
  }
}

std::unique_ptr<OnDemandPort> openTtyPort(const std::string& path, const LineSettings& settings,
                                          const ErrorDetail& about, const StatusOf& statusOf) {
  if (!speedConstant(settings.speed)) {
    throw failure(ErrorCode::BadFileName, about,
                  "the speed " + std::to_string(settings.speed) + " is not one the line takes");
  }
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) throw errorFromErrno(errno, IoStep::Device, about);
  termios tio = {};
  // A file that is not a terminal answers ENOTTY: no device of the door's.
  if (tcgetattr(fd.get(), &tio) != 0) throw errorFromErrno(errno, IoStep::Device, about);
  setLineTermios(tio, settings);
  if (tcsetattr(fd.get(), TCSANOW, &tio) != 0) throw errorFromErrno(errno, IoStep::Device, about);
  tcflush(fd.get(), TCIOFLUSH);

  std::unique_ptr<SerialStatus> status = statusOf(fd.get());
  ModemLines lines;
  const int refused = status->readModemLines(lines);
  const bool hasModemLines = refused == 0 || !isUnsupportedCall(refused);
  return std::make_unique<TtyPort>(std::move(fd), std::move(status), hasModemLines);
}

}  // namespace yarnspin
