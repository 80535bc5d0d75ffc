// SPDX-License-Identifier: MIT
#pragma once

#include <optional>

#include "base/host.h"
#include "channels/channel_table.h"
#include "core/command_line.h"
#include "core/door_state.h"
#include "core/error_trap.h"

namespace yarnspin {

// Everything a run works with: what start-up read, the channels, the error
// trap and the host.
struct Door {
  explicit Door(const Host& hostServices)
      : channels(hostServices.files, hostServices.lines, hostServices.comDevices,
                 hostServices.breaks),
        host(hostServices) {}

  DoorState state;
  ChannelTable channels;
  ErrorTrap trap;
  Host host;
  // How a BBS of today started the door (host mode); nothing for the classic
  // start-up.
  std::optional<CommandLine> hostStart;
  // Wrong answers at the password gate so far in this run.
  int wrongPasswords = 0;
  // What the host could not make ready before the run (core dumps turned
  // off, the null device opened): the start-up fails with it before it
  // reads any file.
  Result<void> setUp;
};

}  // namespace yarnspin
