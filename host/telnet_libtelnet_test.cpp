// SPDX-License-Identifier: MIT
// The door's telnet decoder against libtelnet, an independent one: the same
// random streams of data, commands, negotiations and subnegotiations give
// the same data bytes.
#include <gtest/gtest.h>

#ifdef YARNSPIN_HAVE_LIBTELNET

#include <libtelnet.h>

#include <cstdint>
#include <random>
#include <string>

#include "host/telnet_protocol.h"

namespace yarnspin {
namespace {

constexpr std::uint8_t kIac = 255;
// libtelnet starts decompressing after a subnegotiation of MCCP (options 85
// and 86); the door knows no compression, so those two are left out.
constexpr std::uint8_t kMccp1 = 85, kMccp2 = 86;

// A well-formed telnet stream of `pieces` random pieces: data (255 doubled),
// a command, a negotiation, or a subnegotiation with any option byte but MCCP's.
std::string randomStream(std::mt19937& random, int pieces) {
  auto byte = [&](int low, int high) {
    return static_cast<std::uint8_t>(std::uniform_int_distribution<int>(low, high)(random));
  };
  auto appendEscaped = [](std::string& out, std::uint8_t b) {
    out.push_back(static_cast<char>(b));
    if (b == kIac) out.push_back(static_cast<char>(kIac));
  };
  std::string out;
  for (int p = 0; p < pieces; ++p) {
    switch (byte(0, 3)) {
      case 0:
        for (int n = byte(1, 12); n > 0; --n) appendEscaped(out, byte(0, 255));
        break;
      case 1: {  // IAC and any byte that starts no negotiation (NOP, GA, SE, ...)
        std::uint8_t command = byte(0, 249);
        out.push_back(static_cast<char>(kIac));
        out.push_back(static_cast<char>(command));
        break;
      }
      case 2:
        out.push_back(static_cast<char>(kIac));
        out.push_back(static_cast<char>(byte(telnet::kWill, telnet::kDont)));
        out.push_back(static_cast<char>(byte(0, 255)));
        break;
      case 3: {
        std::uint8_t option = byte(0, 255);
        if (option == kMccp1 || option == kMccp2) option = 0;
        out.push_back(static_cast<char>(kIac));
        out.push_back(static_cast<char>(telnet::kSb));
        out.push_back(static_cast<char>(option));
        for (int n = byte(0, 16); n > 0; --n) appendEscaped(out, byte(0, 255));
        out.push_back(static_cast<char>(kIac));
        out.push_back(static_cast<char>(telnet::kSe));
        break;
      }
    }
  }
  return out;
}

// The data bytes as libtelnet decodes `stream`, fed in the chunks of `cuts`.
std::string libtelnetData(const std::string& stream, const std::vector<std::size_t>& cuts) {
  static const telnet_telopt_t kNoOptions[] = {{-1, 0, 0}};
  std::string data;
  auto handler = [](telnet_t*, telnet_event_t* event, void* user) {
    if (event->type == TELNET_EV_DATA) {
      static_cast<std::string*>(user)->append(event->data.buffer, event->data.size);
    }
  };
  telnet_t* decoder = telnet_init(kNoOptions, handler, 0, &data);
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    telnet_recv(decoder, stream.data() + from, cut - from);
    from = cut;
  }
  telnet_free(decoder);
  return data;
}

std::string doorData(const std::string& stream) {
  TelnetScanner scanner;
  std::string data;
  for (char c : stream) {
    TelnetScanner::Piece piece = scanner.take(static_cast<std::uint8_t>(c));
    if (piece.kind == TelnetScanner::Piece::Kind::Data) data.push_back(static_cast<char>(piece.byte));
  }
  return data;
}

TEST(TelnetAgainstLibtelnet, TheSameStreamsGiveTheSameDataBytes) {
  std::mt19937 random(20261226);
  for (int round = 0; round < 2000; ++round) {
    std::string stream = randomStream(random, 1 + round % 40);
    // Cut where a read could end: anywhere, inside a command too.
    std::vector<std::size_t> cuts;
    for (std::size_t at = 0; at < stream.size();) {
      at = std::min(stream.size(), at + std::uniform_int_distribution<std::size_t>(1, 9)(random));
      cuts.push_back(at);
    }
    ASSERT_EQ(doorData(stream), libtelnetData(stream, cuts)) << "round " << round;
  }
}

}  // namespace
}  // namespace yarnspin

#else

TEST(TelnetAgainstLibtelnet, TheSameStreamsGiveTheSameDataBytes) {
#ifdef YARNSPIN_CROSS_BUILD
  GTEST_SKIP() << "a cross build has no libtelnet of its target architecture";
#else
  GTEST_SKIP() << "libtelnet was not found when this was built (Debian: apt install libtelnet-dev)";
#endif
}

#endif
