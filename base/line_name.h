// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/line_device.h"
#include "base/line_settings.h"

namespace yarnspin {

// A host and a port to connect to.
struct NetworkAddress {
  std::string host;
  std::string port;
  bool operator==(const NetworkAddress&) const = default;
};

// Splits "HOST:PORT" or "[IPv6]:PORT" (a trailing slash is dropped); nothing
// when either part is missing or the port is not a number from 1 to 65535.
std::optional<NetworkAddress> parseNetworkAddress(std::string_view text);

// The caller's line, named in one way for every kind:
//   a device path       "/dev/ttyS0", "/dev/ttyUSB0", a pty: a terminal device
//   rfc2217://HOST:PORT a port on a network serial server
//   stdio               the door's standard input and output
//   fd:N                the inherited descriptor N (a socket)
//   tcp://HOST:PORT     a TCP port that the door connects to
struct LineName {
  enum class Kind { Device, Rfc2217, Stdio, Descriptor, Tcp };
  Kind kind = Kind::Device;
  std::string text;        // the name as given, for reports
  std::string devicePath;  // Device
  NetworkAddress address;  // Rfc2217, Tcp
  int descriptor = -1;     // Descriptor
  bool operator==(const LineName&) const = default;
};

// The names' schemes and prefixes, as above.
inline constexpr std::string_view kRfc2217Scheme = "rfc2217://";
inline constexpr std::string_view kTcpScheme = "tcp://";
inline constexpr std::string_view kStdio = "stdio";
inline constexpr std::string_view kDescriptorPrefix = "fd:";

// Reads a line's name. Nothing for an empty name, a scheme without a valid
// HOST:PORT, or "fd:" without a whole number from 0 up.
std::optional<LineName> parseLineName(std::string_view text);

// The devices behind COM1 and COM2, as the host names them (YARNSPIN_COM1,
// YARNSPIN_COM2); empty ones are /dev/ttyS0 and /dev/ttyS1.
struct ComDevices {
  std::string com1;
  std::string com2;
  // The line name of COM`port` (1 or 2).
  std::string nameOf(int port) const;
};

// Opens the caller's line: the one line factory of the host, which picks the
// port of the name's kind.
class LineOpener {
 public:
  virtual ~LineOpener() = default;
  // Opens `name` with `settings` under the modem-line rules; the errors
  // report the line as `label` ("COM1") and `name`. Throws RunError as the
  // open rules say ("Device unavailable", "Device timeout", ...), CallerGone
  // when the caller went while it opened, HostBreak on a host break.
  virtual std::unique_ptr<LineDevice> open(const LineName& name, const LineSettings& settings,
                                           std::string_view label) = 0;
};

}  // namespace yarnspin
