// SPDX-License-Identifier: MIT
// The files of host mode: the drop files a Linux BBS writes for a native
// door (DOOR.SYS, DOOR32.SYS) and the door's log.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace yarnspin::testing {

// The fields of a DOOR.SYS. The other lines hold plausible values of a
// Linux BBS (line 36 the alias "Quill", which the door takes only for
// --name alias).
struct DoorSysFields {
  std::string port = "COM1:";
  std::string speed = "38400";
  std::string node = "1";
  std::string name = "Ann Lee";
  std::string minutes = "60";  // line 19; line 18 holds the same time in seconds
  int lines = 52;              // 52, 31, or fewer for a file that is too short
  std::string lineEnd = "\n";
  bool lastLineEnded = true;
};
std::string doorSys(const DoorSysFields& fields);

// The fields of a DOOR32.SYS (line 7 the alias "Quill").
struct Door32SysFields {
  std::string commType = "2";
  std::string handle = "3";
  std::string speed = "38400";
  std::string name = "Ann Lee";
  std::string minutes = "60";
  std::string node = "1";
  int lines = 11;
  std::string lineEnd = "\n";
  bool lastLineEnded = true;
};
std::string door32Sys(const Door32SysFields& fields);

// One line of the door's log: "YYYY-MM-DD HH:MM:SS node N: TEXT".
struct LogLine {
  std::string time;  // "YYYY-MM-DD HH:MM:SS"
  int node = -1;
  std::string text;
};

// Reads log lines, each ended by a line feed; fails the test for a line not
// in the log's form (and leaves it out).
std::vector<LogLine> parseLog(std::string_view bytes);
// The lines of the log file at `path`; none when the file does not exist.
std::vector<LogLine> readLog(const std::string& path);
// The seconds since the epoch of a log line's local time, for a door run
// with TZ set to a fixed offset of `utcOffsetSeconds` east of UTC.
std::time_t logLineEpoch(const LogLine& line, long utcOffsetSeconds);

}  // namespace yarnspin::testing
