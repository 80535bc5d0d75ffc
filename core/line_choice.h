// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

#include "base/line_name.h"
#include "core/command_line.h"
#include "core/drop_file.h"
#include "base/result.h"

namespace yarnspin {

// The name of the caller's line in host mode, in the scheme of line_name.h. A line option wins:
// --stdio gives "stdio", --fd N "fd:N", --connect X "tcp://X", --line D the D as given. Otherwise
// the drop file decides: DOOR32.SYS comm type 2 gives "fd:N" for its handle N, comm type 0 and
// DOOR.SYS COM0: give "stdio", DOOR32.SYS comm type 1 and DOOR.SYS COM1: give COM1's device, COM2:
// gives COM2's. Descriptor 0 is always "stdio". A COM port is used only when `devices` names
// its device (YARNSPIN_COM1, YARNSPIN_COM2): a BBS of today writes COM1: for a caller who is not
// on a serial port, and no device is guessed for it.
//
// Fails with "Device unavailable" whose reason is one line that starts with
// the file's kind and `dropFilePath` as the drop file's reports do, for
// DOOR32.SYS comm type 2 with handle -1 (the door must be told --connect),
// for a DOOR.SYS port above COM2:, which has no device (the door must be
// told --line), and for a COM port whose device is not named; that line
// names the options that would name the line, --stdio first when
// `inputIsTerminal`.
Result<std::string> chooseLine(const CommandLine& options, const DropFile& dropFile,
                               std::string_view dropFilePath, const ComDevices& devices,
                               bool inputIsTerminal);

}  // namespace yarnspin
