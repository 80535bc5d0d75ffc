// SPDX-License-Identifier: MIT
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace yarnspin {

// The errors that the door's operations raise. Each has a fixed code, which
// identifies it and is never shown, and a fixed text, shown verbatim.
enum class ErrorCode : int {
  IllegalFunctionCall = 5,
  OutOfMemory = 7,
  OutOfStringSpace = 14,
  DeviceTimeout = 24,
  DeviceFault = 25,
  BadFileNameOrNumber = 52,
  FileNotFound = 53,
  BadFileMode = 54,
  FileAlreadyOpen = 55,
  DeviceIoError = 57,
  DiskFull = 61,
  InputPastEndOfFile = 62,
  BadFileName = 64,
  TooManyFiles = 67,
  DeviceUnavailable = 68,
  CommunicationBufferOverflow = 69,
  PermissionDenied = 70,
  DiskNotReady = 71,
  DiskMediaError = 72,
  PathFileAccessError = 75,
  PathNotFound = 76,
};

// The fixed message text of `code`, such as "File not found".
std::string_view messageFor(ErrorCode code);

// What a failed operation was about, for the host's report. Every part may
// be empty; the fixed message text says what went wrong whatever they hold.
struct ErrorDetail {
  std::string label;    // the name the door knows it by: "door.sys", "COM1"
  std::string subject;  // as the door resolved it: "/srv/bbs/door.sys", "/dev/ttyS0"
  std::string reason;   // the system's reason ("No such file or directory") or the door's own
  int systemError = 0;  // the errno value, when the system refused
};

// A failed operation: raised, or returned in a Result; only the door's run
// loop catches a raised one.
class RunError : public std::exception {
 public:
  explicit RunError(ErrorCode code) noexcept : code_(code) {}
  RunError(ErrorCode code, ErrorDetail detail) : code_(code), detail_(std::move(detail)) {}

  ErrorCode code() const noexcept { return code_; }
  std::string_view message() const noexcept { return messageFor(code_); }
  const char* what() const noexcept override { return message().data(); }
  const ErrorDetail& detail() const noexcept { return detail_; }

  // One line for the host's console: the label, the subject (when it says
  // more than the label) and the reason, each followed by ": " but the last,
  // then the message in parentheses, as in
  // "door.sys: /srv/bbs/door.sys: No such file or directory (File not found)".
  // Without any detail it is the message alone.
  std::string account() const;

 private:
  ErrorCode code_;
  ErrorDetail detail_;
};

// Longest byte string the door handles; growing one past it raises
// "Illegal function call".
inline constexpr std::size_t kStringLimit = 32767;

}  // namespace yarnspin
