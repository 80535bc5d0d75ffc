// SPDX-License-Identifier: MIT
#include "host/tty_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "line/serial_line.h"
#include "host/unique_fd.h"
#include "testing/fake_host.h"

namespace yarnspin {
namespace {

using namespace std::string_literals;

// Decoded bytes written as text: a marked byte x as [x].
std::string shown(const std::vector<ReceivedByte>& bytes) {
  std::string out;
  for (const ReceivedByte& byte : bytes) {
    if (byte.lineError) {
      out.append("[").append(std::to_string(byte.value)).append("]");
    } else {
      // Unmarked bytes are copied unchanged, NUL included, so the comparison with the expected
      // text covers embedded zeros too.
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
  // One decoder serves all reads of a case, so a mark cut off at the end of one read is completed
  // by the next.
  MarkedInputDecoder decoder;
  std::vector<ReceivedByte> out;
  for (const std::string& read : GetParam().reads) {
    decoder.decode(std::span(reinterpret_cast<const std::uint8_t*>(read.data()), read.size()), out);
  }
  EXPECT_EQ(shown(out), GetParam().decoded);
}

// The byte q is 113, so 255 0 q decodes to [113], and the break 255 0 0 to [0]. The s suffix keeps
// the NUL bytes, at which a plain literal would end. Literals are broken after \xff where a or b
// follows, because a hex escape would swallow those letters as further digits.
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

struct TermiosCase {
  const char* name;
  LineSettings settings;
  speed_t speed;
  tcflag_t size;
  bool twoStopBits;
  // Whether INPCK is expected: on in the cases without parity, off in those with it.
  bool framingChecked;
};

class LineTermiosTest : public testing::TestWithParam<TermiosCase> {};

TEST_P(LineTermiosTest, SetsARawLineAtTheSpeedAndFraming) {
  const TermiosCase& c = GetParam();
  termios tio{};
  // The flags start out set the wrong way, so the test shows that they are cleared and not merely
  // left at zero. The old CS7 has to be replaced, not added to: left in place, it would fail the
  // case that expects CS5.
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
  // IGNBRK or BRKINT would keep a break from arriving as marked bytes, and IGNPAR would drop a
  // byte with a framing error, so PARMRK needs all three off.
  EXPECT_EQ(tio.c_iflag & (ICRNL | IXON | IXOFF | ISTRIP | IGNBRK | BRKINT | IGNPAR), 0u);
  EXPECT_NE(tio.c_iflag & PARMRK, 0u);
  EXPECT_EQ((tio.c_iflag & INPCK) != 0, c.framingChecked);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
  EXPECT_EQ(tio.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, LineTermiosTest,
    testing::Values(TermiosCase{"Door2400", {2400, Parity::None, 8, 1}, B2400, CS8, false, true},
                    TermiosCase{"Door110", {110, Parity::None, 8, 2}, B110, CS8, true, true},
                    TermiosCase{"SevenEven", {300, Parity::Even, 7, 1}, B300, CS7, false, false},
                    TermiosCase{
                        "FiveMark", {19200, Parity::Mark, 5, 1}, B19200, CS5, false, false}),
    [](const auto& param) { return std::string(param.param.name); });

// What the line asks of a port that the test drives itself.
class QuietControl final : public PortControl {
 public:
  void writeThrough() noexcept override {}
  void awaitInput(Instant) noexcept override {}
  void takeInput() noexcept override {}
  // A false from either wake call makes SerialLine treat the line as failed and the caller as
  // gone, which would hide the error under test.
  bool wakeReader() noexcept override { return true; }
  void setControlLines(bool, bool) noexcept override {}
  bool wakeIoThread() noexcept override { return true; }
  void drainPort(Instant) noexcept override {}
  void discardInput() noexcept override {}
  void release() noexcept override {}
};

// A read or write of the tty that the system refuses, for a reason other
// than a hang-up: the line's next receive raises "Device I/O error" with the
// errno and the system's reason, not a break or framing error. The tty is a
// pty whose descriptor is then made to refuse the transfer (/dev/null opened
// for the other direction in its place).
TEST(TtyPortErrors, ARefusedReadOrWriteKeepsTheSystemsReason) {
  struct Case {
    const char* name;
    bool writing;
    // The direction opposite to the transfer, so that the kernel refuses it with EBADF.
    int nullMode;
  };
  for (const Case& c : {Case{"Write", true, O_RDONLY}, Case{"Read", false, O_WRONLY}}) {
    SCOPED_TRACE(c.name);
    // The master stays open for the whole round, since closing it would hang up the slave side.
    UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(master);
    ASSERT_EQ(::grantpt(master.get()), 0);
    ASSERT_EQ(::unlockpt(master.get()), 0);
    // ptsname returns a pointer to storage that a later call may overwrite, so the name is copied.
    const std::string slave = ::ptsname(master.get());
    const ErrorDetail about{"COM1", slave, {}};
    std::unique_ptr<LinePort> port = openTtyPort(slave, {2400, Parity::None, 8, 1}, about);
    QuietControl control;
    test_support::VirtualClock clock;
    test_support::ManualBreak breaks;
    SerialLine line(control, clock, breaks);
    line.describeAs(about);
    port->start(line);
    line.open();

    UniqueFd refusing(::open("/dev/null", c.nullMode | O_CLOEXEC));
    // dup2 puts /dev/null under the descriptor number the port already holds, so the port's next
    // transfer meets the refusal without knowing of the swap. It returns that number on success.
    ASSERT_EQ(::dup2(refusing.get(), port->descriptor()), port->descriptor());
    if (c.writing) {
      const std::uint8_t bytes[] = {'h', 'i'};
      // The return value says only that nothing was taken; the errno reaches the line through
      // transferFailed.
      EXPECT_EQ(port->writeSome(bytes), 0u);
    } else {
      EXPECT_FALSE(port->readAvailable(16));
    }
    try {
      // With the present moment as deadline this never waits: a latched error is thrown, and
      // without one the call returns empty and reaches the failure below.
      line.receiveBy(clock.now());
      ADD_FAILURE() << "no error raised";
    } catch (const RunError& error) {
      EXPECT_EQ(error.code(), ErrorCode::DeviceIoError);
      // A break or framing error raises DeviceIoError as well, so the errno and the account are
      // what tell the two apart.
      EXPECT_EQ(error.detail().systemError, EBADF);
      EXPECT_EQ(error.account(), "COM1: " + slave + ": " + std::generic_category().message(EBADF) +
                                     " (Device I/O error)");
    }
    // The line is declared after the port and destroyed before it, so the port is closed while its
    // line still exists.
    port->close();
  }
}

}  // namespace
}  // namespace yarnspin
