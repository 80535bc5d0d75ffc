// SPDX-License-Identifier: MIT
#include "host/telnet_com_port.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace yarnspin {
namespace {

using namespace std::string_literals;
using T = TelnetComPort;

// Plays the server with handmade byte strings and checks what the port sends, decodes and reports.
// The fixture's fromServer adds negotiation answers to one growing string but replaces the reports
// on each call, so a test has to check the reports before it feeds more. Its agree helper makes
// the offers and accepts them, which leaves the port in binary mode both ways with nothing in
// `answers`.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int value : values) out.push_back(static_cast<char>(value));
  return out;
}

// The value goes in as given: a caller that wants a 255 in it writes the doubled pair itself.
std::string command(int number, std::initializer_list<int> value) {
  std::string out = bytes({255, 250, 44, number});
  out += bytes(value);
  return out + bytes({255, 240});
}

class TelnetComPortTest : public testing::Test {
 protected:
  // Feeds the server's bytes; returns the data bytes and keeps the answers.
  std::string fromServer(const std::string& in) {
    std::vector<ReceivedByte> data;
    reports = port.receive(std::span(reinterpret_cast<const std::uint8_t*>(in.data()), in.size()),
                           data, answers);
    std::string out;
    for (const ReceivedByte& byte : data) out.push_back(static_cast<char>(byte.value));
    return out;
  }
  std::string toServer(const std::string& data) {
    std::string out;
    port.appendData(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()),
                    out);
    return out;
  }
  // The server's usual answer to the offers: it agrees to all three.
  void agree() {
    port.appendOffers(offers);
    fromServer(bytes({255, T::kDo, 44, 255, T::kDo, 0, 255, T::kWill, 0}));
  }

  TelnetComPort port;
  T::Reports reports;
  std::string offers;
  std::string answers;
};

TEST_F(TelnetComPortTest, OffersTheComPortAndBinaryBothWays) {
  port.appendOffers(offers);
  EXPECT_EQ(offers, bytes({255, T::kWill, 44, 255, T::kWill, 0, 255, T::kDo, 0}));
  // This tests whether there is an answer at all, not whether the answer is yes.
  EXPECT_FALSE(port.comPortAccepted());
  fromServer(bytes({255, T::kDo, 44, 255, T::kDo, 0, 255, T::kWill, 0}));
  EXPECT_EQ(port.comPortAccepted(), true);
  EXPECT_EQ(answers, "") << "agreeing to our own offers needs no answer";
}

TEST_F(TelnetComPortTest, AnswersTheServersOwnOffersOnce) {
  // What a ser2net port sends first.
  agree();
  // WILL 3 and DO 3 are accepted and WILL 1 is refused; DONT 1 concerns an option already off, so
  // it adds no fourth reply.
  fromServer(bytes({255, T::kWill, 3, 255, T::kDo, 3, 255, T::kWill, 1, 255, T::kDont, 1}));
  EXPECT_EQ(answers, bytes({255, T::kDo, 3, 255, T::kWill, 3, 255, T::kDont, 1}));
  answers.clear();
  fromServer(bytes({255, T::kWill, 3}));  // already on: no loop
  EXPECT_EQ(answers, "");
}

TEST_F(TelnetComPortTest, ARefusedComPortIsReported) {
  port.appendOffers(offers);
  fromServer(bytes({255, T::kDont, 44}));
  // Comparing with false also proves that an answer came, since an empty optional does not equal
  // false.
  EXPECT_EQ(port.comPortAccepted(), false);
  EXPECT_EQ(answers, "");
}

TEST_F(TelnetComPortTest, DataDoublesIacAndPassesEveryOtherByte) {
  agree();
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // 255 is the last byte of `all`, so its double lands at the end; byte 13 gains no NUL because
  // binary mode is on.
  EXPECT_EQ(toServer(all), all + "\xff");
  EXPECT_EQ(fromServer(all.substr(0, 255) + "\xff\xff"), all);
}

TEST_F(TelnetComPortTest, WithoutBinaryACarriageReturnTravelsWithANul) {
  port.appendOffers(offers);
  fromServer(bytes({255, T::kDo, 44, 255, T::kDont, 0, 255, T::kWont, 0}));
  // The s suffix makes a string that keeps the NUL; a plain literal would end at it.
  EXPECT_EQ(toServer("a\rb"), "a\r\0b"s);
  // The NUL after the first carriage return is dropped, but the line feed after the second is
  // kept.
  EXPECT_EQ(fromServer("x\r\0y\r\n"s), "x\ry\r\n");
}

TEST_F(TelnetComPortTest, ReadsModemStateAndLineErrorsEvenWhenSplit) {
  agree();
  std::string notify = command(107, {0x80 | 0x20});
  // The cut falls after 255, 250, 44, so the command number and value come only with the next
  // call.
  EXPECT_EQ(fromServer("ab" + notify.substr(0, 3)), "ab");
  EXPECT_FALSE(reports.modemLines);
  EXPECT_EQ(fromServer(notify.substr(3) + "c"), "c");
  ASSERT_TRUE(reports.modemLines);
  // 0xa0 has the bits for DSR and CD but not the one for CTS, which is the middle field.
  EXPECT_EQ(*reports.modemLines, (ModemLines{true, false, true}));

  fromServer(command(106, {0x04}));  // a parity error is not looked at
  EXPECT_FALSE(reports.lineError);
  fromServer(command(106, {0x10}));
  EXPECT_TRUE(reports.lineError);
  // 101 echoes a speed, here 2400 as 9 * 256 + 96, and is skipped; the overrun behind it in the
  // same input still counts.
  fromServer(command(101, {0, 0, 9, 96}) + command(106, {0x02}));
  EXPECT_TRUE(reports.lineError);
}

TEST_F(TelnetComPortTest, ADoubledIacInsideACommandIsOneByte) {
  agree();
  fromServer(command(107, {0xff, 0xff}));
  ASSERT_TRUE(reports.modemLines);
  // The pair decodes to a single 0xff, which has all three line bits set.
  EXPECT_EQ(*reports.modemLines, (ModemLines{true, true, true}));
}

TEST_F(TelnetComPortTest, SettingsCarryTheSpeedAndFraming) {
  std::string out;
  port.appendSettings({110, Parity::None, 8, 2}, out);
  // 0x1a is break, framing and overrun (0x10 + 0x08 + 0x02); 0xbb is the three line states, 0xb0,
  // plus their change bits, 0x0b.
  EXPECT_EQ(out, command(1, {0, 0, 0, 110}) + command(2, {8}) + command(3, {1}) + command(4, {2}) +
                     command(5, {1}) + command(12, {1}) + command(10, {0x1a}) +
                     command(11, {0xbb}));
  out.clear();
  port.appendSetControl(T::kDtrOff, out);
  EXPECT_EQ(out, command(5, {9}));
}

}  // namespace
}  // namespace yarnspin
