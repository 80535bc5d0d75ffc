#pragma once

#include "channels/line_device.h"

namespace yarnspin {

// Opens COM1 and COM2 on the host. YARNSPIN_COM1 and YARNSPIN_COM2 name the
// device behind each port: a terminal device (default /dev/ttyS0 and
// /dev/ttyS1) or rfc2217://HOST:PORT, a port on a network serial server.
// The opened line follows the modem-line rules of SerialLine; one I/O thread
// per line moves its bytes in the background.
LineOpener hostLineOpener();

}  // namespace yarnspin
