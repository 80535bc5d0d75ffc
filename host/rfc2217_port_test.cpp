/*
 * Runs parseNetworkAddress over a table of texts and compares the host and port it returns, or its
 * refusal, with what each row expects. The port stays text throughout, and valid ones lie between
 * 1 and 65535.
 */
#include "host/rfc2217_port.h"

#include <gtest/gtest.h>

namespace yarnspin {
namespace {

struct AddressCase {
  const char* name;
  const char* text;
  // Host and port expected, or nullopt when the text must be refused.
  std::optional<std::pair<const char*, const char*>> parsed;
};

class NetworkAddressTest : public testing::TestWithParam<AddressCase> {};

TEST_P(NetworkAddressTest, SplitsHostAndPort) {
  const AddressCase& c = GetParam();
  std::optional<NetworkAddress> address = parseNetworkAddress(c.text);
  // Both must hold a value or both be empty; this has to stop the test on a mismatch, since
  // c.parsed is dereferenced below.
  ASSERT_EQ(address.has_value(), c.parsed.has_value());
  if (!address) return;
  EXPECT_EQ(address->host, c.parsed->first);
  EXPECT_EQ(address->port, c.parsed->second);
}

// The brackets around an IPv6 host keep its own colons apart from the one before the port, and are
// not part of the parsed host. The last argument names each test after its row, so names must be
// unique and alphanumeric.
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

}  // namespace
}  // namespace yarnspin
