#pragma once

#include <exception>
#include <string_view>

namespace yarnspin {

// The errors that the door's operations raise. The numbers are the codes the
// door has always used for them; the texts are fixed and shown verbatim.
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

// A failed operation. Raised, never returned; only the door's run loop catches it.
class RunError : public std::exception {
 public:
  explicit RunError(ErrorCode code) noexcept : code_(code) {}

  ErrorCode code() const noexcept { return code_; }
  int number() const noexcept { return static_cast<int>(code_); }
  std::string_view message() const noexcept { return messageFor(code_); }
  const char* what() const noexcept override { return message().data(); }

 private:
  ErrorCode code_;
};

// Longest byte string the door handles; growing one past it raises
// "Illegal function call".
inline constexpr std::size_t kStringLimit = 32767;

}  // namespace yarnspin
