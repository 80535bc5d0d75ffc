// SPDX-License-Identifier: MIT
#include "host/tty_port.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace yarnspin {
namespace {

using namespace std::string_literals;

// Decoded bytes written as text: a marked byte x as [x].
std::string shown(const std::vector<ReceivedByte>& bytes) {
  std::string out;
  for (const ReceivedByte& byte : bytes) {
    if (byte.lineError) {
      // The value is written in decimal, so a marked 'q' appears as [113] and cannot be mistaken
      // for a plain q.
      out.append("[").append(std::to_string(byte.value)).append("]");
    } else {
      out.push_back(static_cast<char>(byte.value));
    }
  }
  return out;
}

struct MarkCase {
  const char* name;
  std::vector<std::string> reads;  // as the terminal hands them over
  std::string decoded;
};

class MarkedInputTest : public testing::TestWithParam<MarkCase> {};

TEST_P(MarkedInputTest, UndoesTheTerminalsMarks) {
  // One decoder serves all reads of a case, because a mark may begin in one read and end in the
  // next: "a\xff" then "\x00q" must give a[113].
  MarkedInputDecoder decoder;
  std::vector<ReceivedByte> out;
  for (const std::string& read : GetParam().reads) {
    decoder.decode(std::span(reinterpret_cast<const std::uint8_t*>(read.data()), read.size()), out);
  }
  EXPECT_EQ(shown(out), GetParam().decoded);
}

// The s suffix keeps the zero bytes, at which a plain literal would be cut short. Literals are
// broken after \xff where a or b follows, since either letter would be taken as another hex digit.
// An unmarked 255 before an ordinary byte is expected to come through along with that byte.
INSTANTIATE_TEST_SUITE_P(
    Reads, MarkedInputTest,
    testing::Values(MarkCase{"PlainBytes", {"ab\x00\r\x1a"s}, "ab\x00\r\x1a"s},
                    MarkCase{"DoubledFF",
                             {"a\xff\xff"
                              "b"},
                             "a\xff"
                             "b"},
                    MarkCase{"FramingError", {"a\xff\x00q"s}, "a[113]"},
                    MarkCase{"Break", {"\xff\x00\x00z"s}, "[0]z"},
                    MarkCase{"MarkSplitAfterFF", {"a\xff", "\x00q"s}, "a[113]"},
                    MarkCase{"MarkSplitAfterZero", {"\xff\x00"s, "q"}, "[113]"},
                    MarkCase{"DoubledFFSplit", {"\xff", "\xff"}, "\xff"},
                    MarkCase{"MarkedFF", {"\xff\x00\xff"s}, "[255]"},
                    MarkCase{"LoneFFBeforeAnotherByte",
                             {"\xff"
                              "a"},
                             "\xff"
                             "a"}),
    [](const auto& param) { return std::string(param.param.name); });

// Pairs the settings with the flags expected from them; framingChecked stands for INPCK.
struct TermiosCase {
  const char* name;
  LineSettings settings;
  speed_t speed;
  tcflag_t size;
  bool twoStopBits;
  bool framingChecked;
};

class LineTermiosTest : public testing::TestWithParam<TermiosCase> {};

TEST_P(LineTermiosTest, SetsARawLineAtTheSpeedAndFraming) {
  const TermiosCase& c = GetParam();
  termios tio{};
  // The flags start out set, so the zero checks below prove that setLineTermios clears them rather
  // than that they were never there.
  tio.c_iflag = ICRNL | IXON | IXOFF | ISTRIP;
  tio.c_oflag = OPOST | ONLCR;
  tio.c_lflag = ECHO | ICANON | ISIG | IEXTEN;
  tio.c_cflag = CRTSCTS | CS7 | PARENB;
  setLineTermios(tio, c.settings);
  EXPECT_EQ(cfgetospeed(&tio), c.speed);
  EXPECT_EQ(cfgetispeed(&tio), c.speed);
  EXPECT_EQ(tio.c_cflag & CSIZE, c.size);
  EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.twoStopBits);
  EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD | HUPCL), static_cast<tcflag_t>(CLOCAL | CREAD | HUPCL));
  // IGNBRK, BRKINT and IGNPAR must be off for PARMRK to work: with them the terminal would drop
  // breaks or bad bytes, or turn a break into an interrupt, instead of marking them.
  EXPECT_EQ(tio.c_iflag & (ICRNL | IXON | IXOFF | ISTRIP | IGNBRK | BRKINT | IGNPAR), 0u);
  EXPECT_NE(tio.c_iflag & PARMRK, 0u);
  EXPECT_EQ((tio.c_iflag & INPCK) != 0, c.framingChecked);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
  EXPECT_EQ(tio.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
}

// INPCK is expected only with Parity::None, as it would turn on parity checking too. Two stop
// bits, as in Door110, must set CSTOPB.
INSTANTIATE_TEST_SUITE_P(
    Settings, LineTermiosTest,
    testing::Values(TermiosCase{"Door2400", {2400, Parity::None, 8, 1}, B2400, CS8, false, true},
                    TermiosCase{"Door110", {110, Parity::None, 8, 2}, B110, CS8, true, true},
                    TermiosCase{"SevenEven", {300, Parity::Even, 7, 1}, B300, CS7, false, false},
                    TermiosCase{
                        "FiveMark", {19200, Parity::Mark, 5, 1}, B19200, CS5, false, false}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace yarnspin
