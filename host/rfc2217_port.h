#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "channels/run_error.h"
#include "channels/serial_params.h"
#include "host/line_port.h"

namespace yarnspin {

// The prefix of a device name that is a port on a network serial server.
inline constexpr std::string_view kRfc2217Scheme = "rfc2217://";

struct NetworkAddress {
  std::string host;
  std::string port;
};

// Splits "HOST:PORT" or "[IPv6]:PORT"; nothing when either part is missing
// or the port is not a number from 1 to 65535.
std::optional<NetworkAddress> parseNetworkAddress(std::string_view text);

// Connects to the serial server at `address` ("HOST:PORT"), negotiates the
// com-port option and binary mode both ways, and sets the port to
// `settings` with no flow control, its received data purged. When the server
// reports the modem lines they are followed; until it does (or when it
// refuses the com-port option) DSR and CTS count as on. Throws RunError
// "Device unavailable" for an address that cannot be reached or read,
// "Device timeout" when the connection is not made within ten seconds, and
// HostBreak on a host break. The errors are `about` the port, with the
// reason filled in.
std::unique_ptr<LinePort> openRfc2217Port(std::string_view address, const LineSettings& settings,
                                          const ErrorDetail& about);

}  // namespace yarnspin
