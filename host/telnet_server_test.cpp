// SPDX-License-Identifier: MIT
#include "host/telnet_server.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace yarnspin {
namespace {

using namespace std::string_literals;
using namespace telnet;

// Feeds raw client bytes to a TelnetServer and compares the data and replies it gives with whole
// expected strings, so an extra byte fails a test as a missing one does. The fixture holds one
// server and gathers its replies; most of its tests first bring the server to a known state with
// agree(). Further tests let servers answer mirrored or each other's output until both fall
// silent, cut a stream at each inner position, and run ReturnFolder alone over input split into
// several reads.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int value : values) out.push_back(static_cast<char>(value));
  return out;
}

// The span only views the string's memory. A temporary such as span(bytes({...})) lasts until the
// end of the full expression, long enough for the call it is passed to, but such a span must not
// be stored.
std::span<const std::uint8_t> span(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string text(const std::vector<ReceivedByte>& data) {
  std::string out;
  for (const ReceivedByte& byte : data) out.push_back(static_cast<char>(byte.value));
  return out;
}

// Whether the client's side of `option` is on at `end`, as the wire shows
// it: a WONT then turns it off, which `end` acknowledges with DONT, while one
// that is off already gets no answer. Leaves it off.
bool clientSideOn(TelnetServer& end, std::uint8_t option) {
  std::vector<ReceivedByte> data;
  std::string answer;
  end.receive(span(bytes({kIac, kWont, option})), data, answer);
  // A side still waiting for the answer to our DO goes off without a reply, so it counts as not on
  // here.
  return answer == bytes({kIac, kDont, option});
}

// The server neither offers nor asks for these two options, so a request to turn one on is
// refused.
constexpr int kTerminalType = 24;
constexpr int kWindowSize = 31;

class TelnetServerTest : public testing::Test {
 protected:
  // Feeds the client's bytes; returns the data bytes and keeps the answers.
  std::string fromClient(const std::string& in) {
    // The data starts empty on each call, while `answers` grows over the whole test and the server
    // keeps its state, such as a return that ended the last input.
    std::vector<ReceivedByte> data;
    server.receive(span(in), data, answers);
    return text(data);
  }
  std::string toClient(const std::string& data) {
    std::string out;
    server.appendData(span(data), out);
    return out;
  }
  // The offers, and a client that agrees to all four.
  void agree() {
    // The offers have to come first: they put the options in WantYes, where the client's consent
    // gets no reply. Without them the first DO ECHO would find the option off and be answered with
    // WILL ECHO.
    server.appendOffers(offers);
    fromClient(bytes(
        {kIac, kDo, kEcho, kIac, kDo, kSuppressGoAhead, kIac, kDo, kBinary, kIac, kWill, kBinary}));
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(answers, "");
  }

  TelnetServer server;
  std::string offers;
  std::string answers;
};

TEST_F(TelnetServerTest, OffersEchoSuppressGoAheadAndBinaryBothWays) {
  agree();
  EXPECT_EQ(offers, bytes({kIac, kWill, kEcho, kIac, kWill, kSuppressGoAhead, kIac, kWill, kBinary,
                           kIac, kDo, kBinary}));
  EXPECT_TRUE(server.weWill(kEcho));
  EXPECT_TRUE(server.weWill(kSuppressGoAhead));
  EXPECT_TRUE(server.weWill(kBinary));
  // This check comes last because it turns the client's side off.
  EXPECT_TRUE(clientSideOn(server, kBinary));
}

TEST_F(TelnetServerTest, RefusedOffersGetNoReplyAndKeepTheNulAfterAReturn) {
  server.appendOffers(offers);
  // These answer offers that are still open, so each state goes from WantYes to No in silence.
  fromClient(bytes({kIac, kDont, kEcho, kIac, kDont, kBinary, kIac, kWont, kBinary}));
  EXPECT_EQ(answers, "");
  EXPECT_FALSE(server.weWill(kEcho));
  EXPECT_FALSE(server.weWill(kBinary));
  EXPECT_FALSE(clientSideOn(server, kBinary));
  // With binary refused, the return gets a NUL after it. The s suffix keeps that NUL in the
  // expected string, which a plain literal would end at.
  EXPECT_EQ(toClient("a\rb\xff"), "a\r\0b\xff\xff"s);
}

TEST_F(TelnetServerTest, OutsideNegotiationOutputOnlyDoublesIac) {
  agree();
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // 255 is the last of the 256 values, so its doubling shows as one more byte at the end. The 13
  // gets no NUL because binary is on.
  EXPECT_EQ(toClient(all), all + "\xff");
}

struct NegotiationCase {
  const char* name;
  std::string fromClient;  // after the offers were agreed to
  std::string answers;
};

// GoogleTest finds this overload by the argument's type and prints the case name instead of the
// struct's raw bytes.
void PrintTo(const NegotiationCase& c, std::ostream* os) {
  *os << c.name;
}

// WithParamInterface adds only the parameter; TestWithParam would bring in testing::Test a second
// time beside the fixture's.
class TelnetNegotiationTest : public TelnetServerTest,
                              public testing::WithParamInterface<NegotiationCase> {};

TEST_P(TelnetNegotiationTest, AnswersAsRfc1143Says) {
  agree();
  EXPECT_EQ(fromClient(GetParam().fromClient), "");
  EXPECT_EQ(answers, GetParam().answers);
}

// In EchoTurnedOffThenOnAgain, DONT takes Yes to No and is answered WONT, the first DO takes No to
// Yes and is answered WILL, and the second DO finds Yes and gets nothing. A refusal leaves the
// state at No, which is why a repeated request is refused again. The case names become test names,
// so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Requests, TelnetNegotiationTest,
    testing::Values(
        NegotiationCase{"UnknownDoIsRefused", bytes({kIac, kDo, kTerminalType}),
                        bytes({kIac, kWont, kTerminalType})},
        NegotiationCase{"UnknownWillIsRefused", bytes({kIac, kWill, kWindowSize}),
                        bytes({kIac, kDont, kWindowSize})},
        NegotiationCase{"ClientSideEchoAndGoAheadAreRefused",
                        bytes({kIac, kWill, kEcho, kIac, kWill, kSuppressGoAhead}),
                        bytes({kIac, kDont, kEcho, kIac, kDont, kSuppressGoAhead})},
        NegotiationCase{"RequestsForWhatIsOnGetNothing",
                        bytes({kIac, kDo, kEcho, kIac, kDo, kSuppressGoAhead, kIac, kDo, kBinary,
                               kIac, kWill, kBinary}),
                        ""},
        NegotiationCase{"RequestsForWhatIsOffGetNothing",
                        bytes({kIac, kDont, kTerminalType, kIac, kWont, kWindowSize}), ""},
        NegotiationCase{"OurRefusalsEchoedBackGetNothing",
                        bytes({kIac, kWill, kWindowSize, kIac, kWont, kWindowSize, kIac, kDo,
                               kTerminalType, kIac, kDont, kTerminalType}),
                        bytes({kIac, kDont, kWindowSize, kIac, kWont, kTerminalType})},
        NegotiationCase{"ARefusedRequestRepeatedIsRefusedAgain",
                        bytes({kIac, kDo, kTerminalType, kIac, kDo, kTerminalType}),
                        bytes({kIac, kWont, kTerminalType, kIac, kWont, kTerminalType})},
        NegotiationCase{"EchoTurnedOffIsAcknowledgedOnce",
                        bytes({kIac, kDont, kEcho, kIac, kDont, kEcho}),
                        bytes({kIac, kWont, kEcho})},
        NegotiationCase{"EchoTurnedOffThenOnAgain",
                        bytes({kIac, kDont, kEcho, kIac, kDo, kEcho, kIac, kDo, kEcho}),
                        bytes({kIac, kWont, kEcho, kIac, kWill, kEcho})},
        NegotiationCase{"ClientStopsSendingBinary",
                        bytes({kIac, kWont, kBinary, kIac, kWont, kBinary}),
                        bytes({kIac, kDont, kBinary})}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(TelnetServerLoopTest, AMirroringClientOrAnotherServerFallsQuiet) {
  // A client that sends back every byte it gets.
  TelnetServer server;
  std::string toServer;
  server.appendOffers(toServer);
  int rounds = 0;
  // The limit of 10 turns an endless exchange into a failed check below instead of a hanging test.
  for (; !toServer.empty() && rounds < 10; ++rounds) {
    std::vector<ReceivedByte> data;
    std::string answers;
    server.receive(span(toServer), data, answers);
    EXPECT_EQ(text(data), "");
    toServer = answers;
  }
  // Round one answers the mirrored WILL ECHO and WILL SUPPRESS-GO-AHEAD with DONT, and takes the
  // mirrored binary offers as consent. Round two reads those two DONTs as refusals of our own
  // offers and says nothing.
  EXPECT_LE(rounds, 2);
  EXPECT_FALSE(server.weWill(kEcho)) << "our own WILL ECHO mirrored is refused, and that ends it";
  EXPECT_TRUE(server.weWill(kBinary));

  // Two server ends that each refuse what the other offers.
  TelnetServer one, two;
  std::string oneSends, twoSends;
  one.appendOffers(oneSends);
  two.appendOffers(twoSends);
  for (rounds = 0; (!oneSends.empty() || !twoSends.empty()) && rounds < 10; ++rounds) {
    std::vector<ReceivedByte> data;
    std::string oneAnswers, twoAnswers;
    // Both ends read before either output is replaced, so the messages of a round cross on the
    // wire.
    two.receive(span(oneSends), data, twoAnswers);
    one.receive(span(twoSends), data, oneAnswers);
    oneSends = oneAnswers;
    twoSends = twoAnswers;
  }
  EXPECT_LE(rounds, 3);
  EXPECT_TRUE(one.weWill(kBinary) && clientSideOn(one, kBinary));
  EXPECT_FALSE(one.weWill(kEcho));
}

TEST_F(TelnetServerTest, CommandsAndSubnegotiationsVanishEvenWhenSplitAnywhere) {
  agree();
  // What a client sends after the start: its terminal type and window size
  // (a width of 255, doubled), a NOP, data with 255 in it, returns.
  const std::string stream =
      "ab" + bytes({kIac, kSb, kTerminalType, 0}) + "ANSI" + bytes({kIac, kSe}) + "c" +
      bytes({kIac, kSb, kWindowSize, 0, 255, 255, 0, 24, kIac, kSe, kIac, 241}) + "d" +
      bytes({kIac, kIac}) + "e\r\nf\r" + bytes({0}) + "g" +
      bytes({kIac, kSb, kTerminalType, 0, 'x', kIac, kIac, 'y', kIac, kSe}) + "h\r";
  // The 255 comes from the IAC IAC between d and e; the one in the window size vanishes with its
  // subnegotiation. The literal is split after \xff because the e would otherwise be read as
  // another hex digit.
  const std::string expected =
      "abcd\xff"
      "e\rf\rgh\r";
  EXPECT_EQ(fromClient(stream), expected);
  EXPECT_EQ(fromClient("\n"), "") << "the line feed of the return that ended the last read";
  for (std::size_t cut = 1; cut < stream.size(); ++cut) {
    // Each cut needs a fresh server, since the stream ends in a return that would be remembered
    // into the next pass.
    TelnetServer split;
    std::string ignored;
    split.appendOffers(ignored);
    std::vector<ReceivedByte> data;
    split.receive(span(stream.substr(0, cut)), data, ignored);
    split.receive(span(stream.substr(cut)), data, ignored);
    EXPECT_EQ(text(data), expected) << "cut after byte " << cut;
  }
  // This covers the fixture's server only; what the split servers write goes to `ignored`.
  EXPECT_EQ(answers, "");
}

struct FoldCase {
  const char* name;
  std::vector<std::string> reads;
  std::string folded;
};

void PrintTo(const FoldCase& c, std::ostream* os) {
  *os << c.name;
}

class ReturnFolderTest : public testing::TestWithParam<FoldCase> {};

TEST_P(ReturnFolderTest, FoldsAcrossReads) {
  // One folder takes all the reads, since it is what remembers a return from one read to the next.
  ReturnFolder folder;
  std::vector<ReceivedByte> data;
  for (const std::string& read : GetParam().reads) folder.fold(span(read), data);
  EXPECT_EQ(text(data), GetParam().folded);
}

// In OnlyTheFirstByteAfterCr, the first LF after the return is dropped and the second kept, and
// the same goes for the two NULs. In TwoReturnsThenLf, the second return is kept and is itself
// remembered, so the LF after it is dropped.
INSTANTIATE_TEST_SUITE_P(
    Reads, ReturnFolderTest,
    testing::Values(FoldCase{"CrLf", {"a\r\nb"}, "a\rb"}, FoldCase{"CrNul", {"a\r\0b"s}, "a\rb"},
                    FoldCase{"CrLfSplit", {"a\r", "\nb"}, "a\rb"},
                    FoldCase{"CrNulSplit", {"a\r", "\0"s}, "a\r"},
                    FoldCase{"LoneCrThenData", {"\r", "x", "\r"}, "\rx\r"},
                    FoldCase{"TwoReturnsThenLf", {"\r\r\n"}, "\r\r"},
                    FoldCase{"OnlyTheFirstByteAfterCr", {"\r\n\n\r\0\0"s}, "\r\n\r\0"s},
                    FoldCase{"LfAndNulAloneStay", {"\n\0x"s}, "\n\0x"s}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace yarnspin
