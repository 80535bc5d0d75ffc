// SPDX-License-Identifier: MIT
#include "core/line_choice.h"

namespace yarnspin {
namespace {

// Descriptor 0 is standard input, which comes with standard output.
std::string descriptorLine(int fd) {
  // A drop file's handle gets here after chooseLine has turned away negative ones. Handle 5 gives
  // the prefix followed by "5".
  return fd == 0 ? std::string(kStdio) : std::string(kDescriptorPrefix) + std::to_string(fd);
}

// COM`port` when `devices` names its device; else the report, after `prefix`, that says how
// to name the line.
Result<std::string> comLine(const std::string& prefix, int port, std::string_view portText,
                            const ComDevices& devices, bool inputIsTerminal) {
  // Any port but 1 is taken as COM2, so callers must pass 1 or 2.
  const std::string& named = port == 1 ? devices.com1 : devices.com2;
  if (!named.empty()) return named;
  std::string variable = "YARNSPIN_COM" + std::to_string(port);
  std::string serial = "for a serial port, --line DEVICE or " + variable;
  std::string text = prefix + std::string(portText) + " names a serial port, but " + variable +
                     " does not name its device; ";
  // At a terminal --stdio is put first, with the other ways in parentheses; otherwise the three
  // are offered as equals.
  if (inputIsTerminal) {
    text +=
        "standard input is a terminal: start the door with --stdio (or --fd N or --connect "
        "HOST:PORT; " +
        serial + ")";
  } else {
    text += "start the door with --stdio, --fd N or --connect HOST:PORT (" + serial + ")";
  }
  return RunError(ErrorCode::DeviceUnavailable, {{}, {}, std::move(text)});
}

}  // namespace

// An option on the command line wins, and the drop file's line fields are then not looked at, so
// an unusable port or handle there does no harm. Failures are returned, not thrown; the path is
// used just to word them.
Result<std::string> chooseLine(const CommandLine& options, const DropFile& dropFile,
                               std::string_view dropFilePath, const ComDevices& devices,
                               bool inputIsTerminal) {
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
        // DOOR32.SYS gives no port number, so a serial call uses the device set for COM1, and the
        // file's handle is ignored.
        return comLine("door32.sys: " + std::string(dropFilePath) + ": ", 1, "comm type 1", devices,
                       inputIsTerminal);
      // Leaves the inner switch for the handle check below.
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
  // COM0: means a local call. This test must precede comLine, which would take 0 for COM2.
  if (dropFile.comPort == 0) return std::string(kStdio);
  // COM12:, which the parser accepts, ends here with a report.
  if (dropFile.comPort > 2) {
    return RunError(
        ErrorCode::DeviceUnavailable,
        {{},
         {},
         "door.sys: " + std::string(dropFilePath) + ": COM" + std::to_string(dropFile.comPort) +
             ": has no device (only COM1: and COM2: do, through YARNSPIN_COM1 and "
             "YARNSPIN_COM2); start the door with --line DEVICE"});
  }
  return comLine("door.sys: " + std::string(dropFilePath) + ": ", dropFile.comPort,
                 "COM" + std::to_string(dropFile.comPort) + ":", devices, inputIsTerminal);
}

}  // namespace yarnspin
