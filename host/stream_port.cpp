// SPDX-License-Identifier: MIT
#include "host/stream_port.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/system_errors.h"
#include "host/backlog.h"
#include "host/network_connection.h"
#include "host/raw_terminal.h"
#include "host/telnet_server.h"
#include "host/unique_fd.h"

namespace yarnspin {
namespace {

constexpr std::size_t kReadSize = 1024;
// Bytes of the door's own (telnet answers, escaped output) held for the
// stream: a whole transmit queue, so that a page leaves in one write.
constexpr std::size_t kBacklogLimit = kStreamQueueBytes;

bool isSocket(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// One end of the stream, read and written without blocking. A socket is read
// and written with calls that do not block, and its description's flags stay
// as they were. Any other descriptor (a pty, a pipe) is opened again through
// /proc, so that the door has a description of its own that does not block
// and the BBS's keeps its flags; where that open fails, the BBS's own
// description is set not to block, which the BBS then shares.
struct StreamEnd {
  int fd = -1;
  UniqueFd own;  // when the door opened a description of its own
  bool socket = false;

  static StreamEnd of(int handed, int accessMode) {
    StreamEnd end;
    end.socket = isSocket(handed);
    end.fd = handed;
    if (end.socket) return end;
    std::string self = "/proc/self/fd/" + std::to_string(handed);
    UniqueFd reopened(::open(self.c_str(), accessMode | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (reopened) {
      end.fd = reopened.get();
      end.own = std::move(reopened);
    } else {
      ::fcntl(handed, F_SETFL, ::fcntl(handed, F_GETFL) | O_NONBLOCK);
    }
    return end;
  }

  // The same end for the other direction, owned by this one.
  StreamEnd sharing() const { return StreamEnd{fd, UniqueFd(), socket}; }

  ssize_t read(std::uint8_t* into, std::size_t count) const {
    return socket ? ::recv(fd, into, count, MSG_DONTWAIT) : ::read(fd, into, count);
  }
  ssize_t write(const char* bytes, std::size_t count) const {
    return socket ? ::send(fd, bytes, count, MSG_DONTWAIT | MSG_NOSIGNAL)
                  : ::write(fd, bytes, count);
  }
};

// The stream as a port of its kind: a telnet stream talks (the caller's
// negotiation is answered as it comes, so the I/O thread reads it at once),
// a plain one is read on demand.
template <class Kind>
class StreamPort final : public Kind {
 public:
  static constexpr bool kTelnet = std::is_same_v<Kind, TalkingPort>;

  StreamPort(StreamEnd input, StreamEnd output, UniqueFd owned,
             std::unique_ptr<RawTerminal> terminal)
      : input_(std::move(input)),
        output_(std::move(output)),
        owned_(std::move(owned)),
        terminal_(std::move(terminal)) {
    decoded_.reserve(kReadSize);
    if constexpr (kTelnet) server_.appendOffers(backlog_.bytes());
  }
  ~StreamPort() override { close(); }

  // A stream has no modem lines: DSR and CTS count as on.
  void start(PortSide& line) override {
    line_ = &line;
    line.setModemLines({});
  }

  int descriptor() const noexcept override { return dead_ ? -1 : input_.fd; }
  int outputDescriptor() const noexcept override { return dead_ ? -1 : output_.fd; }
  bool hasBacklog() const noexcept override { return !dead_ && backlog_.pending(); }
  bool isStream() const noexcept override { return true; }

  bool readAvailable(std::size_t limit) noexcept override {
    std::uint8_t raw[kReadSize];
    while (!dead_ && limit > 0) {
      // A raw byte gives at most one data byte, so `limit` raw bytes never overfill.
      std::size_t wanted = std::min(limit, sizeof raw);
      ssize_t count = input_.read(raw, wanted);
      if (count > 0) {
        decoded_.clear();
        std::span<const std::uint8_t> in(raw, static_cast<std::size_t>(count));
        if constexpr (kTelnet) {
          server_.receive(in, decoded_, backlog_.bytes());
        } else {
          folder_.fold(in, decoded_);
        }
        if (!decoded_.empty()) line_->deliver(decoded_);
        // The answers go after the data is queued: a failed write ends the line after it.
        if constexpr (kTelnet) flushBacklog();
        limit -= static_cast<std::size_t>(count);
        if (static_cast<std::size_t>(count) < wanted) return true;  // nothing more for now
        continue;
      }
      if (count < 0 && errno == EINTR) continue;
      if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      goneNow();  // end of file, a reset connection, EIO
    }
    return !dead_;
  }

  std::size_t writeSome(std::span<const std::uint8_t> bytes) noexcept override {
    flushBacklog();
    if (dead_) return 0;
    if constexpr (!kTelnet) {
      if (hasBacklog()) return 0;
      for (;;) {
        ssize_t count = output_.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (count >= 0) return static_cast<std::size_t>(count);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) goneNow();
        return 0;
      }
    } else {
      if (backlog_.waiting() >= kBacklogLimit) return 0;
      bytes = bytes.first(std::min(bytes.size(), kBacklogLimit));
      server_.appendData(bytes, backlog_.bytes());
      flushBacklog();
      return bytes.size();
    }
  }

  void setControlLines(bool, bool) noexcept override {}

  void discardInput() noexcept override { readAvailable(SIZE_MAX); }

  LinePort::DrainStep drainStep() noexcept override {
    flushBacklog();
    if (!hasBacklog()) return {};
    return {false, output_.fd, {}};
  }

  void dropOutput() noexcept override { backlog_.clear(); }

  void close() noexcept override {
    if (terminal_) terminal_->restore();
    input_.own.reset();
    output_.own.reset();
    owned_.reset();
    dead_ = true;
  }

 private:
  void goneNow() noexcept {
    if (dead_) return;
    dead_ = true;
    backlog_.clear();
    if (line_) line_->markGone(kConnectionClosed);
  }

  // Writes what the stream takes now of the door's own bytes.
  void flushBacklog() noexcept {
    if (dead_) return;
    auto write = [this](const char* data, std::size_t size) { return output_.write(data, size); };
    if (!backlog_.writeSome(write)) goneNow();
  }

  StreamEnd input_;
  StreamEnd output_;
  UniqueFd owned_;  // a descriptor that the door made (a connection) or was given to keep
  std::unique_ptr<RawTerminal> terminal_;
  PortSide* line_ = nullptr;
  TelnetServer server_;
  ReturnFolder folder_;
  std::vector<ReceivedByte> decoded_;
  Backlog backlog_;  // bytes for the stream
  bool dead_ = false;
};

// The stream's port, of the kind `options` asks for.
AnyLinePort streamPort(StreamEnd input, StreamEnd output, UniqueFd owned,
                       const StreamOptions& options, std::unique_ptr<RawTerminal> terminal) {
  if (options.telnet) {
    return std::make_unique<StreamPort<TalkingPort>>(std::move(input), std::move(output),
                                                     std::move(owned), std::move(terminal));
  }
  return std::make_unique<StreamPort<OnDemandPort>>(std::move(input), std::move(output),
                                                    std::move(owned), std::move(terminal));
}

bool isOpen(int fd) {
  return ::fcntl(fd, F_GETFD) >= 0;
}

bool wasInherited(int fd, const StreamOptions& options) {
  return std::find(options.inherited.begin(), options.inherited.end(), fd) !=
         options.inherited.end();
}

// What a descriptor's access mode allows: "reading only", "writing only" or
// nothing when it is open for both (or its mode cannot be told).
const char* oneWayOnly(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return nullptr;
  switch (flags & O_ACCMODE) {
    case O_RDONLY:
      return "reading only";
    case O_WRONLY:
      return "writing only";
    default:
      return nullptr;
  }
}

RunError notOpen(ErrorDetail about, std::string what) {
  about.systemError = EBADF;
  return failure(ErrorCode::DeviceUnavailable, std::move(about), std::move(what));
}

}  // namespace

std::vector<int> openDescriptors() {
  std::vector<int> open;
  if (DIR* listing = ::opendir("/proc/self/fd")) {
    int own = ::dirfd(listing);
    while (dirent* entry = ::readdir(listing)) {
      if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
      int fd = std::atoi(entry->d_name);
      if (fd != own) open.push_back(fd);
    }
    ::closedir(listing);
    return open;
  }
  for (int fd = 0; fd < 1024; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0) open.push_back(fd);
  }
  return open;
}

AnyLinePort openStdioPort(const StreamOptions& options, const ErrorDetail& about) {
  if (!isOpen(STDIN_FILENO) || !isOpen(STDOUT_FILENO)) {
    throw notOpen(about, "standard input or output is not open");
  }
  // A terminal is put in raw mode before a description of the door's own is
  // opened; both share its settings.
  auto terminal = std::make_unique<RawTerminal>(STDIN_FILENO);
  StreamEnd input = StreamEnd::of(STDIN_FILENO, O_RDONLY);
  StreamEnd output = StreamEnd::of(STDOUT_FILENO, O_WRONLY);
  return streamPort(std::move(input), std::move(output), UniqueFd(), options, std::move(terminal));
}

AnyLinePort openDescriptorPort(int fd, const StreamOptions& options, const ErrorDetail& about) {
  if (!wasInherited(fd, options) || !isOpen(fd)) {
    throw notOpen(about, "descriptor " + std::to_string(fd) + " was not open at the start");
  }
  // The one descriptor carries both directions: open for one only, the door
  // would wait for keys that never come, or take the first read as a hang-up.
  if (const char* only = oneWayOnly(fd)) {
    throw failure(ErrorCode::DeviceUnavailable, about,
                  "descriptor " + std::to_string(fd) + " is open for " + only +
                      ", not for reading and writing");
  }
  // The descriptor was handed to the door for the run: the door closes it at
  // the end, and a program it starts does not inherit it.
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  StreamEnd input = StreamEnd::of(fd, O_RDWR);
  StreamEnd output = input.sharing();
  return streamPort(std::move(input), std::move(output), UniqueFd(fd), options, nullptr);
}

AnyLinePort openTcpPort(const NetworkAddress& address, const StreamOptions& options,
                        const ErrorDetail& about, PolledBreak& breaks) {
  UniqueFd socket = connectTo(address, about, breaks);
  StreamEnd end{socket.get(), UniqueFd(), true};
  StreamEnd other = end.sharing();
  return streamPort(std::move(end), std::move(other), std::move(socket), options, nullptr);
}

}  // namespace yarnspin
