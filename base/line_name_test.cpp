// SPDX-License-Identifier: MIT
#include "base/line_name.h"

#include <gtest/gtest.h>

namespace yarnspin {
namespace {

// Pins down which texts the line-name parsers accept, which they refuse and which fields they
// fill. Address splitting runs as a parameterized suite, one named test per AddressCase, while
// line names are looped over inside a single test. In both tables an empty optional marks a text
// that must be refused. The last test covers the fallback devices of ComDevices.
struct AddressCase {
  // Becomes the suffix of the test's name, so it must be unique in the suite and hold only
  // letters, digits and underscores.
  const char* name;
  const char* text;
  std::optional<std::pair<const char*, const char*>> parsed;
};

class NetworkAddressTest : public testing::TestWithParam<AddressCase> {};

TEST_P(NetworkAddressTest, SplitsHostAndPort) {
  const AddressCase& c = GetParam();
  std::optional<NetworkAddress> address = parseNetworkAddress(c.text);
  // A mismatch ends the test here, so the lines below read both optionals only when both hold a
  // value.
  ASSERT_EQ(address.has_value(), c.parsed.has_value());
  if (!address) return;
  EXPECT_EQ(address->host, c.parsed->first);
  EXPECT_EQ(address->port, c.parsed->second);
}

// Ports 0 and 65536 sit just outside the accepted range of 1 to 65535.
INSTANTIATE_TEST_SUITE_P(
    Texts, NetworkAddressTest,
    testing::Values(AddressCase{"NameAndPort", "modems.example:2001",
                                std::pair{"modems.example", "2001"}},
                    AddressCase{"Ipv4", "127.0.0.1:7000", std::pair{"127.0.0.1", "7000"}},
                    AddressCase{"Ipv6", "[::1]:7000", std::pair{"::1", "7000"}},
                    AddressCase{"TrailingSlash", "host:23/", std::pair{"host", "23"}},
                    AddressCase{"NoPort", "host", std::nullopt},
                    AddressCase{"EmptyPort", "host:", std::nullopt},
                    AddressCase{"EmptyHost", ":23", std::nullopt},
                    AddressCase{"PortZero", "host:0", std::nullopt},
                    AddressCase{"PortTooBig", "host:65536", std::nullopt},
                    AddressCase{"PortWithLetters", "host:23a", std::nullopt},
                    AddressCase{"Ipv6WithoutPort", "[::1]", std::nullopt}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(LineName, EveryKindIsNamedOneWay) {
  using Kind = LineName::Kind;
  struct Case {
    const char* text;
    std::optional<Kind> kind;
  };
  const Case cases[] = {
      {"/dev/ttyS0", Kind::Device},
      {"ttyUSB0", Kind::Device},
      {"rfc2217://host:3001", Kind::Rfc2217},
      {"rfc2217://host", std::nullopt},
      {"stdio", Kind::Stdio},
      {"fd:3", Kind::Descriptor},
      {"fd:0", Kind::Descriptor},
      {"fd:", std::nullopt},
      {"fd:-1", std::nullopt},
      {"fd:3x", std::nullopt},
      {"tcp://127.0.0.1:7000", Kind::Tcp},
      {"tcp://[::1]:7000", Kind::Tcp},
      {"tcp://nowhere", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<LineName> name = parseLineName(c.text);
    // A failed ASSERT leaves the whole test, so later cases do not run; the streamed text tells
    // which case failed.
    ASSERT_EQ(name.has_value(), c.kind.has_value()) << c.text;
    if (!name) continue;
    EXPECT_EQ(name->kind, *c.kind) << c.text;
    EXPECT_EQ(name->text, c.text);
  }
  // The table compares only kind and text, so the field that belongs to a kind is checked here.
  EXPECT_EQ(parseLineName("fd:7")->descriptor, 7);
  EXPECT_EQ(parseLineName("/dev/ttyUSB1")->devicePath, "/dev/ttyUSB1");
  EXPECT_EQ(parseLineName("tcp://[::1]:7000")->address, (NetworkAddress{"::1", "7000"}));
}

TEST(LineName, ComPortsDefaultToTheFirstTwoSerialPorts) {
  EXPECT_EQ(ComDevices{}.nameOf(1), "/dev/ttyS0");
  EXPECT_EQ(ComDevices{}.nameOf(2), "/dev/ttyS1");
  // One name is set and the other left empty, which shows that a given name comes back unchanged,
  // scheme included, for its own port.
  EXPECT_EQ((ComDevices{"rfc2217://h:1", ""}).nameOf(1), "rfc2217://h:1");
  EXPECT_EQ((ComDevices{"", "/dev/ttyUSB0"}).nameOf(2), "/dev/ttyUSB0");
}

}  // namespace
}  // namespace yarnspin
