// SPDX-License-Identifier: MIT
#include "base/run_error.h"

namespace yarnspin {

// Turns a failed operation into text: messageFor picks the fixed wording for a code, and
// RunError::account puts the details the error carries in front of it. The wordings are string
// literals, so the views stay valid for the whole run and end in a zero byte; RunError::what()
// depends on both when it hands out data() as a C string.
std::string_view messageFor(ErrorCode code) {
  switch (code) {
    case ErrorCode::IllegalFunctionCall:
      return "Illegal function call";
    case ErrorCode::OutOfMemory:
      return "Out of memory";
    case ErrorCode::OutOfStringSpace:
      return "Out of string space";
    case ErrorCode::DeviceTimeout:
      return "Device timeout";
    case ErrorCode::DeviceFault:
      return "Device fault";
    case ErrorCode::BadFileNameOrNumber:
      return "Bad file name or number";
    case ErrorCode::FileNotFound:
      return "File not found";
    case ErrorCode::BadFileMode:
      return "Bad file mode";
    case ErrorCode::FileAlreadyOpen:
      return "File already open";
    case ErrorCode::DeviceIoError:
      return "Device I/O error";
    case ErrorCode::DiskFull:
      return "Disk full";
    case ErrorCode::InputPastEndOfFile:
      return "Input past end of file";
    case ErrorCode::BadFileName:
      return "Bad file name";
    case ErrorCode::TooManyFiles:
      return "Too many files";
    case ErrorCode::DeviceUnavailable:
      return "Device unavailable";
    case ErrorCode::CommunicationBufferOverflow:
      return "Communication-buffer overflow";
    case ErrorCode::PermissionDenied:
      return "Permission denied";
    case ErrorCode::DiskNotReady:
      return "Disk not ready";
    case ErrorCode::DiskMediaError:
      return "Disk-media error";
    case ErrorCode::PathFileAccessError:
      return "Path/File access error";
    case ErrorCode::PathNotFound:
      return "Path not found";
  }
  // Reached only by a value that is none of the enumerators, such as a number cast to ErrorCode.
  return "Unprintable error";
}

std::string RunError::account() const {
  std::string line;
  for (const std::string* part : {&detail_.label, &detail_.subject, &detail_.reason}) {
    // Compares addresses to know which part is the subject, as its text alone would not tell.
    // Label "COM1", subject "COM1" and reason "busy" give "COM1: busy" before the message.
    if (part->empty() || (part == &detail_.subject && *part == detail_.label)) continue;
    if (!line.empty()) line.append(": ");
    line.append(*part);
  }
  if (line.empty()) return std::string(message());
  line.append(" (").append(message()).append(")");
  return line;
}

}  // namespace yarnspin
