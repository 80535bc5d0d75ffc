// SPDX-License-Identifier: MIT
#pragma once

#include "base/clock.h"
#include "base/command_runner.h"
#include "base/console.h"
#include "base/file_system.h"
#include "base/host_break.h"
#include "base/line_name.h"

namespace yarnspin {

// Everything of the host that the door uses, as main wires it: the real
// host's implementations, or a test's fakes.
struct Host {
  FileSystem& files;
  Console& console;
  BreakWatch& breaks;
  CommandRunner& commands;
  Clock& clock;
  LineOpener& lines;
  ComDevices comDevices;
  // Whether the door's standard input is a terminal (a BBS's pty).
  bool inputIsTerminal = false;
};

}  // namespace yarnspin
