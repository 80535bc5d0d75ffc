// SPDX-License-Identifier: MIT
#include "base/line_name.h"

#include <charconv>

namespace yarnspin {

// Turns the text that names a caller's line into a LineName, and a COM number into such a text.
// parseLineName tries the network schemes, then the fixed word and the descriptor prefix, and
// takes whatever is left as a device path. What follows a network scheme goes through
// parseNetworkAddress, and a refusal there refuses the whole name.
std::optional<NetworkAddress> parseNetworkAddress(std::string_view text) {
  NetworkAddress address;
  std::string_view port;
  if (text.starts_with('[')) {
    std::size_t close = text.find(']');
    // With "[::1]" the bracket is the last character, so substr yields an empty piece, not an
    // exception, and the name is refused.
    if (close == std::string_view::npos || text.substr(close + 1, 1) != ":") return std::nullopt;
    address.host = std::string(text.substr(1, close - 1));
    port = text.substr(close + 2);
  } else {
    // The last colon splits, so an unbracketed "::1:7000" gives host "::1" and port "7000".
    std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    address.host = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
  }
  while (port.ends_with('/')) port.remove_suffix(1);
  unsigned number = 0;
  auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
  // from_chars stops at the first non-digit, so "23a" parses as 23 and only the end check refuses
  // it.
  if (address.host.empty() || port.empty() || error != std::errc() ||
      end != port.data() + port.size() || number < 1 || number > 65535) {
    return std::nullopt;
  }
  address.port = std::string(port);
  return address;
}

std::optional<LineName> parseLineName(std::string_view text) {
  LineName name;
  name.text = std::string(text);
  for (auto [scheme, kind] : {std::pair{kRfc2217Scheme, LineName::Kind::Rfc2217},
                              std::pair{kTcpScheme, LineName::Kind::Tcp}}) {
    if (!text.starts_with(scheme)) continue;
    std::optional<NetworkAddress> address = parseNetworkAddress(text.substr(scheme.size()));
    if (!address) return std::nullopt;
    name.kind = kind;
    name.address = std::move(*address);
    return name;
  }
  if (text == kStdio) {
    name.kind = LineName::Kind::Stdio;
    return name;
  }
  if (text.starts_with(kDescriptorPrefix)) {
    std::string_view digits = text.substr(kDescriptorPrefix.size());
    int fd = -1;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
    // from_chars accepts a minus sign for an int, so "-1" parses whole and needs the range check.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || fd < 0) {
      return std::nullopt;
    }
    name.kind = LineName::Kind::Descriptor;
    name.descriptor = fd;
    return name;
  }
  if (text.empty()) return std::nullopt;
  name.kind = LineName::Kind::Device;
  name.devicePath = std::string(text);
  return name;
}

std::string ComDevices::nameOf(int port) const {
  const std::string& named = port == 1 ? com1 : com2;
  if (!named.empty()) return named;
  return port == 1 ? "/dev/ttyS0" : "/dev/ttyS1";
}

}  // namespace yarnspin
