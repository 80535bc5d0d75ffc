// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/line_name.h"
#include "base/run_error.h"
#include "line/serial_params.h"
#include "host/line_port.h"
#include "host/polled_break.h"

namespace yarnspin {

// Connects to the serial server at `address` ("HOST:PORT"), negotiates the
// com-port option and binary mode both ways, and sets the port to
// `settings` with no flow control, its received data purged. When the server
// reports the modem lines they are followed; until it does (or when it
// refuses the com-port option) DSR and CTS count as on. Throws RunError
// "Device unavailable" for an address that cannot be reached or read,
// "Device timeout" when the connection is not made within ten seconds, and
// as `breaks` checks on a host break; the port's close waits for nothing
// once `breaks` asks to stop at once. The errors are `about` the port, with
// the reason filled in.
std::unique_ptr<TalkingPort> openRfc2217Port(const NetworkAddress& address,
                                             const LineSettings& settings, const ErrorDetail& about,
                                             PolledBreak& breaks);

}  // namespace yarnspin
