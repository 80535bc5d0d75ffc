// SPDX-License-Identifier: MIT
#include "host/telnet_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace yarnspin {
namespace {

using Kind = TelnetScanner::Piece::Kind;

// What the scanner made of `in`: the data bytes, and each negotiation as
// "<verb>:<option>" and each subnegotiation as "[bytes]" in `commands`.
std::string scan(TelnetScanner& scanner, const std::string& in,
                 std::vector<std::string>& commands) {
  std::string data;
  for (char c : in) {
    TelnetScanner::Piece piece = scanner.take(static_cast<std::uint8_t>(c));
    if (piece.kind == Kind::Data) data.push_back(static_cast<char>(piece.byte));
    if (piece.kind == Kind::Negotiation) {
      commands.push_back(std::to_string(piece.verb) + ":" + std::to_string(piece.byte));
    }
    if (piece.kind == Kind::Subnegotiation) {
      std::span<const std::uint8_t> sub = scanner.subnegotiation();
      commands.push_back("[" + std::string(sub.begin(), sub.end()) + "]");
    }
  }
  return data;
}

TEST(TelnetScannerTest, SplitsDataNegotiationsAndSubnegotiations) {
  TelnetScanner scanner;
  std::vector<std::string> commands;
  // IAC NOP and IAC GA vanish; IAC IAC is 255 inside and outside a subnegotiation.
  EXPECT_EQ(scan(scanner,
                 "a\xff\xf1"
                 "b\xff\xfd\x18"
                 "c\xff\xfa\x18x\xff\xffy\xff\xf0"
                 "d\xff\xff\xff\xf9",
                 commands),
            "abcd\xff");
  EXPECT_EQ(commands, (std::vector<std::string>{"253:24", "[\x18x\xffy]"}));
}

TEST(TelnetScannerTest, ALongSubnegotiationIsCut) {
  TelnetScanner scanner;
  std::vector<std::string> commands;
  std::string longOne(100, 'n');
  EXPECT_EQ(scan(scanner,
                 "\xff\xfa" + longOne +
                     "\xff\xf0"
                     "a",
                 commands),
            "a");
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0], "[" + longOne.substr(0, TelnetScanner::kLongestSubnegotiation) + "]");
}

// Inside a subnegotiation only IAC SE ends it and IAC IAC is a 255 of it;
// everything else belongs to it, so nothing of it reaches the data.
TEST(TelnetScannerTest, OnlyIacSeEndsASubnegotiation) {
  struct Case {
    const char* name;
    std::string in;
    std::string data;
    std::string sub;
  };
  const Case cases[] = {
      {"option 255", "\xff\xfa\xff" "abc\xff\xf0" "d", "d", "\xff" "abc"},
      {"option 255 and nothing else", "\xff\xfa\xff\xff\xf0" "d", "d", "\xff"},
      {"option SE", "\xff\xfa\xf0" "x\xff\xf0" "d", "d", "\xf0" "x"},
      {"a negotiation inside", "\xff\xfa\x18" "a\xff\xfd\x03" "b\xff\xf0" "d", "d",
       "\x18" "a\xff\xfd\x03" "b"},
      {"a command inside", "\xff\xfa\x1f" "12\xff\xf1" "b\xff\xf0" "d", "d",
       "\x1f" "12\xff\xf1" "b"},
      {"SB inside", "\xff\xfa\x18\xff\xfa\x19" "x\xff\xf0" "d", "d", "\x18\xff\xfa\x19" "x"},
      {"IAC IAC before the end", "\xff\xfa\x18\xff\xff\xff\xf0" "d", "d", "\x18\xff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TelnetScanner scanner;
    std::vector<std::string> commands;
    EXPECT_EQ(scan(scanner, c.in, commands), c.data);
    EXPECT_EQ(commands, std::vector<std::string>{"[" + c.sub + "]"});
  }
}

}  // namespace
}  // namespace yarnspin
