// SPDX-License-Identifier: MIT
#include "host/network_connection.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include "base/system_errors.h"

namespace yarnspin {
namespace {

// Makes TCP connections with waits that a host break can end. connectTo resolves the name and
// tries its addresses in turn on non-blocking sockets, leaving a connect in progress to waitReady,
// which polls for the time remainingMs computes. What went wrong last decides the error thrown.
constexpr milliseconds kConnectLimit{10000};

void setOption(int fd, int level, int name, int value) {
  setsockopt(fd, level, name, &value, sizeof value);
}

}  // namespace

RunError failure(ErrorCode code, ErrorDetail about, std::string reason) {
  about.reason = std::move(reason);
  return RunError(code, std::move(about));
}

int remainingMs(SteadyTime deadline) {
  auto left =
      std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  // Never negative, because poll() takes a negative timeout as no limit: a deadline 250 ms past
  // gives 0, one 90 s ahead gives 60000.
  return static_cast<int>(std::clamp<long long>(left, 0, 60000));
}

bool waitReady(int fd, short events, SteadyTime deadline, PolledBreak& breaks) {
  for (;;) {
    breaks.check();
    pollfd fds[2] = {{fd, events, 0}, {breaks.wakeFd(), POLLIN, 0}};
    int ready = ::poll(fds, 2, remainingMs(deadline));
    // Checked again before the result is used, so a break wins over a descriptor that became ready
    // in the same wait.
    breaks.check();
    // Errors and hang-ups count as ready too, so the caller still has to ask how the operation
    // ended. A signal or a wake-up by wakeFd alone goes round again with the time that is left.
    if (ready > 0 && fds[0].revents != 0) return true;
    if (ready == 0 || std::chrono::steady_clock::now() >= deadline) return false;
  }
}

UniqueFd connectTo(const NetworkAddress& address, const ErrorDetail& about, PolledBreak& breaks) {
  addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int err = getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found); err != 0) {
    throw failure(ErrorCode::DeviceUnavailable, about, gai_strerror(err));
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, &freeaddrinfo);
  // One deadline for all the addresses: if the first is refused after 4 s, the others share the
  // remaining 6 s.
  SteadyTime deadline = std::chrono::steady_clock::now() + kConnectLimit;
  bool timedOut = false;
  int lastError = ECONNREFUSED;
  for (addrinfo* candidate = found; candidate; candidate = candidate->ai_next) {
    UniqueFd fd(::socket(candidate->ai_family,
                         candidate->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                         candidate->ai_protocol));
    if (!fd) {
      lastError = errno;
      continue;
    }
    if (::connect(fd.get(), candidate->ai_addr, candidate->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) {
        lastError = errno;
        continue;
      }
      if (!waitReady(fd.get(), POLLOUT, deadline, breaks)) {
        timedOut = true;
        // The shared time is used up, so no further address is tried, and the timeout is reported
        // even if an earlier address was refused.
        break;
      }
      int error = 0;
      socklen_t length = sizeof error;
      // Output room only says that the attempt is over; SO_ERROR holds its result, 0 for a
      // connection made.
      if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        lastError = error != 0 ? error : errno;
        continue;
      }
    }
    setOption(fd.get(), IPPROTO_TCP, TCP_NODELAY, 1);
    // A server that vanishes without closing is noticed in about a minute and a half.
    setOption(fd.get(), SOL_SOCKET, SO_KEEPALIVE, 1);
    // 60 s of silence and then 3 probes 10 s apart make about 90 s.
    setOption(fd.get(), IPPROTO_TCP, TCP_KEEPIDLE, 60);
    setOption(fd.get(), IPPROTO_TCP, TCP_KEEPINTVL, 10);
    setOption(fd.get(), IPPROTO_TCP, TCP_KEEPCNT, 3);
    return fd;
  }
  if (timedOut) throw failure(ErrorCode::DeviceTimeout, about, 
                               "no connection within " + durationText(kConnectLimit));
  throw errorFromErrno(lastError, IoStep::Connect, about);
}

}  // namespace yarnspin
