#pragma once

#include "channels/line_device.h"

namespace yarnspin {

// Opens COM1 and COM2 on the host. YARNSPIN_COM1 and YARNSPIN_COM2 name the
// device behind each port (default /dev/ttyS0 and /dev/ttyS1).
LineOpener hostLineOpener();

}  // namespace yarnspin
