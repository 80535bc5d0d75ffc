#pragma once

#include "channels/channel_table.h"
#include "core/door_state.h"
#include "core/error_trap.h"
#include "host/console.h"

namespace yarnspin {

// Everything a screen works with.
struct Door {
  Door(LineOpener lineOpener, LocalConsole& localConsole)
      : channels(std::move(lineOpener)), console(localConsole) {}

  DoorState state;
  ChannelTable channels;
  ErrorTrap trap;
  LocalConsole& console;
};

}  // namespace yarnspin
