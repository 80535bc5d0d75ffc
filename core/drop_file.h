// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/file_system.h"
#include "base/result.h"

namespace yarnspin {

enum class DropFileFormat {
  DoorSys,    // DOOR.SYS: the 52-line form or the older 31-line one
  Door32Sys,  // DOOR32.SYS: 11 lines
};

// DOOR32.SYS line 1.
enum class CommType { Local = 0, Serial = 1, Telnet = 2 };

// Which of the caller's names the door goes by (--name).
enum class NameField {
  Real,   // DOOR.SYS line 10, DOOR32.SYS line 6
  Alias,  // DOOR.SYS line 36 (the 52-line form), DOOR32.SYS line 7
};

// What host mode takes from the drop file that the BBS wrote for the call.
struct DropFile {
  DropFileFormat format = DropFileFormat::DoorSys;
  int comPort = 0;                      // DOOR.SYS: n of COMn:, 0 for a local session
  CommType commType = CommType::Local;  // DOOR32.SYS
  int handle = -1;                      // DOOR32.SYS: the socket or comm handle; -1 for none
  int speed = 0;                        // 1 or more
  int node = 0;                         // 0 when the file does not give it
  std::string callerName;               // the chosen name's bytes, blanks around them removed
  std::optional<int> minutesLeft;       // none: no time limit
  bool operator==(const DropFile&) const = default;
};

// Reads the bytes of a drop file. The format is told from line 1: COMn, with
// or without its colon, in either case, is DOOR.SYS; a single digit is
// DOOR32.SYS. Lines end with CR LF or LF alone, the last one may have no end,
// and a byte 26 ends the data (a DOS end-of-file mark). Spaces and tabs
// around a field are not part of it.
//
// DOOR.SYS: line 1 the port, 2 the speed, 4 the node, 10 the caller's full
// name, 19 the minutes left, 36 the alias; at least 10 lines. DOOR32.SYS:
// line 1 the comm type (0, 1 or 2), 2 the handle, 3 the speed, 6 the real
// name, 7 the alias, 9 the minutes left, 11 the node; at least 6 lines.
// Later lines may be missing, and lines past those used are ignored. A
// missing or empty node is node 0; minutes that are missing or not a whole
// number from 0 up mean no time limit. The caller's name is the field that
// `name` chooses, or the other one when that is missing or empty (a 31-line
// DOOR.SYS has no alias, so the alias is line 10 there).
//
// Fails with "Bad file name" whose reason is one line that starts with
// "door.sys: PATH: ", "door32.sys: PATH: " or (format unknown) "drop file:
// PATH: ", `path` being given only
// for the text, for: an empty file; a line 1 of neither format; too few
// lines; a speed that is not a whole number from 1 up; a node that is not a
// whole number from 0 up; a comm type other than 0, 1 and 2; a handle that
// is not a whole number from -1 up. The line names the line number and the
// field and shows the bytes found, in single quotes, cut after 40 bytes and
// with control bytes written as \xNN, so that it stays one line.
Result<DropFile> parseDropFile(std::string_view bytes, std::string_view path,
                               NameField name = NameField::Real);

// Reads the drop file at `path` on `files` (a regular file only, as every file
// the door reads; a file past 64 KiB is no drop file, and reading stops there)
// and parses it as parseDropFile does, its reports naming it `shownPath`.
// Throws the RunError of the open, a read or the parse.
DropFile readDropFile(FileSystem& files, const std::string& path, std::string_view shownPath,
                      NameField name = NameField::Real);

}  // namespace yarnspin
