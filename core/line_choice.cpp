#include "core/line_choice.h"

namespace yarnspin {
namespace {

// Descriptor 0 is standard input, which comes with standard output.
std::string descriptorLine(int fd) {
  return fd == 0 ? std::string(kStdio) : std::string(kDescriptorPrefix) + std::to_string(fd);
}

}  // namespace

Result<std::string> chooseLine(const CommandLine& options, const DropFile& dropFile,
                               std::string_view dropFilePath, const ComDevices& devices) {
  switch (options.line) {
    case LineOption::Stdio:
      return std::string(kStdio);
    case LineOption::Fd:
      return descriptorLine(options.fd);
    case LineOption::Connect:
      return std::string(kTcpScheme) + options.lineTarget;
    case LineOption::Line:
      return options.lineTarget;
    case LineOption::None:
      break;
  }
  if (dropFile.format == DropFileFormat::Door32Sys) {
    switch (dropFile.commType) {
      case CommType::Local:
        return std::string(kStdio);
      case CommType::Serial:
        return devices.nameOf(1);
      case CommType::Telnet:
        break;
    }
    if (dropFile.handle < 0) {
      return RunError(ErrorCode::DeviceUnavailable,
                      {{},
                       {},
                       "door32.sys: " + std::string(dropFilePath) +
                           ": comm type 2 with handle -1 names no socket; start the door "
                           "with --connect HOST:PORT"});
    }
    return descriptorLine(dropFile.handle);
  }
  if (dropFile.comPort == 0) return std::string(kStdio);
  if (dropFile.comPort > 2) {
    return RunError(
        ErrorCode::DeviceUnavailable,
        {{},
         {},
         "door.sys: " + std::string(dropFilePath) + ": COM" + std::to_string(dropFile.comPort) +
             ": has no device (only COM1: and COM2: do, through YARNSPIN_COM1 and "
             "YARNSPIN_COM2); start the door with --line DEVICE"});
  }
  return devices.nameOf(dropFile.comPort);
}

}  // namespace yarnspin
