// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

namespace yarnspin {

// What a channel name selects.
struct ChannelName {
  enum class Kind { DiskFile, SerialPort, OtherDevice };
  Kind kind = Kind::DiskFile;
  int port = 0;               // 1 or 2, for a serial port
  std::string parameterText;  // after the colon, for a serial port
  std::string path;           // the Linux path, for a disk file
};

// Reads a name in the door's DOS form. "COM1:..." and "COM2:..." (any case)
// select a serial port; KYBD, SCRN, CONS, LPT1-3 and PIPE with a colon select
// other devices. Anything else is a disk path in which a backslash separates
// directories as a slash does, and a leading drive letter ("C:") is dropped,
// since Linux has one root. Throws RunError "Bad file name" for an empty name,
// a byte below 32, one of "+,;<=>[]|*? or a colon anywhere but after a drive letter.
ChannelName parseChannelName(std::string_view name);

}  // namespace yarnspin
