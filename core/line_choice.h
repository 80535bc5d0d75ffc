#pragma once

#include <string>
#include <string_view>

#include "core/command_line.h"
#include "core/drop_file.h"
#include "core/outcome.h"

namespace yarnspin {

// The names of the caller's line that the line factory opens, besides a tty
// device path ("/dev/ttyS0") and "rfc2217://HOST:PORT" as YARNSPIN_COM1 takes.
inline constexpr std::string_view kStdioLine = "stdio";     // standard input and output
inline constexpr std::string_view kDescriptorLine = "fd:";  // "fd:N": inherited descriptor N
inline constexpr std::string_view kConnectLine = "tcp://";  // "tcp://HOST:PORT": connect to it

// The devices of COM1 and COM2: the values of YARNSPIN_COM1 and YARNSPIN_COM2,
// empty where the variable is unset or empty.
struct ComDevices {
  std::string com1;
  std::string com2;
};

// The name of the caller's line in host mode. A line option wins: --stdio
// gives "stdio", --fd N "fd:N", --connect X "tcp://X", --line D the D as
// given. Otherwise the drop file decides: DOOR32.SYS comm type 2 gives
// "fd:N" for its handle N, comm type 0 and DOOR.SYS COM0: give "stdio",
// DOOR32.SYS comm type 1 and DOOR.SYS COM1: give COM1's device, COM2: gives
// COM2's. Descriptor 0 is always "stdio". A COM device defaults to
// /dev/ttyS0 or /dev/ttyS1.
//
// Fails, with one line that starts with the file's kind and path as the
// drop file's reports do, for DOOR32.SYS comm type 2 with handle -1 (the
// door must be told --connect) and for a DOOR.SYS port above COM2:, which
// has no device (the door must be told --line).
Outcome<std::string> chooseLine(const CommandLine& options, const DropFile& dropFile,
                                const ComDevices& devices);

}  // namespace yarnspin
