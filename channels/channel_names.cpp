// SPDX-License-Identifier: MIT
#include "channels/channel_names.h"

#include <array>
#include <cctype>

#include "base/run_error.h"

namespace yarnspin {
namespace {

// Sorts a channel name into serial port, other device or disk path, trying the device words first
// so that their colon never meets the path rules. Letters are compared without regard to case
// against upper-case words of four letters; isDeviceName checks the length before sameWord indexes
// into the name, and sameWord relies on that. What is left is checked byte by byte and rewritten
// as a path, or refused by throwing.
bool sameWord(std::string_view name, std::string_view word) {
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(name[i])) != word[i]) return false;
  }
  return true;
}

// The colon must be the fifth byte, so "COM1" without one is taken as a disk file's name.
bool isDeviceName(std::string_view name, std::string_view word) {
  return name.size() >= 5 && name[4] == ':' && sameWord(name, word);
}

bool isForbidden(unsigned char byte) {
  // The byte is unsigned, so values from 128 up pass; as signed chars they would be negative and
  // fall below 32.
  if (byte < 32) return true;
  constexpr std::string_view kForbidden = "\"+,;<=>[]|*?";
  return kForbidden.find(static_cast<char>(byte)) != std::string_view::npos;
}

}  // namespace

ChannelName parseChannelName(std::string_view name) {
  ChannelName result;
  for (int port : {1, 2}) {
    if (isDeviceName(name, port == 1 ? "COM1" : "COM2")) {
      result.kind = ChannelName::Kind::SerialPort;
      result.port = port;
      result.parameterText = std::string(name.substr(5));
      return result;
    }
  }
  constexpr std::array<std::string_view, 7> kOtherDevices = {"KYBD", "SCRN", "CONS", "LPT1",
                                                             "LPT2", "LPT3", "PIPE"};
  for (std::string_view word : kOtherDevices) {
    if (isDeviceName(name, word)) {
      result.kind = ChannelName::Kind::OtherDevice;
      return result;
    }
  }

  auto invalid = [name](std::string_view why) {
    return RunError(ErrorCode::BadFileName, {std::string(name), {}, std::string(why)});
  };
  if (name.empty()) throw invalid("an empty name");
  std::string_view rest = name;
  // "C:\STORY\A.DAT" becomes "/STORY/A.DAT", while "C:A.DAT" becomes the relative "A.DAT". "C:"
  // alone leaves nothing and is refused after the loop.
  if (rest.size() >= 2 && rest[1] == ':' && std::isalpha(static_cast<unsigned char>(rest[0]))) {
    rest.remove_prefix(2);
  }
  std::string path;
  path.reserve(rest.size());
  for (char c : rest) {
    auto byte = static_cast<unsigned char>(c);
    if (byte == ':') throw invalid("a colon may only follow a drive letter");
    if (isForbidden(byte)) throw invalid("holds a byte that a file name may not hold");
    path.push_back(c == '\\' ? '/' : c);
  }
  if (path.empty()) throw invalid("no file name after the drive");
  result.path = std::move(path);
  return result;
}

}  // namespace yarnspin
