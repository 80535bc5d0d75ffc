// SPDX-License-Identifier: MIT
#include "channels/field_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/run_error.h"

namespace yarnspin {
namespace {

// Bytes in memory, read as a disk file or as the caller's line, and handed
// out `chunk` bytes at a time, as a disk buffer ends somewhere in a record
// and the caller's line hands over one byte at a time. Each chunk is handed
// out of one buffer that the next overwrites, as a disk channel's block is.
class MemorySource : public ByteSource {
 public:
  MemorySource(std::string bytes, bool disk, std::size_t chunk = SIZE_MAX)
      : bytes_(std::move(bytes)), disk_(disk), chunk_(chunk) {}
  std::span<const std::uint8_t> available() override {
    // At the end of the data this is 0 and the span comes back empty, which the readers take as
    // the end. Asking again without a consume offers the same bytes again, since only `consume`
    // moves `position_`.
    offered_ = std::min(chunk_, bytes_.size() - position_);
    window_.assign(bytes_, position_, offered_);
    return {reinterpret_cast<const std::uint8_t*>(window_.data()), offered_};
  }
  void consume(std::size_t count) override {
    // The count is held against the latest offer only. Clearing `offered_` below means that a
    // second consume without a new `available` in between fails the test, as does taking more than
    // was shown.
    if (count > offered_)
      ADD_FAILURE() << "took " << count << " of " << offered_ << " bytes offered";
    position_ += count;
    offered_ = 0;
  }
  bool swallowsLineFeedAfterReturn() const override { return disk_; }
  std::string rest() const { return bytes_.substr(position_); }

 private:
  std::string bytes_;
  bool disk_;
  std::size_t chunk_;
  std::size_t position_ = 0;
  std::size_t offered_ = 0;
  std::string window_;
};

// Every case is read with the bytes handed out in pieces of these sizes.
constexpr std::size_t kChunks[] = {1, 2, 3, 7, SIZE_MAX};

struct FieldCase {
  const char* name;
  std::string input;
  bool disk;
  std::vector<std::string> fields;  // read in order
  std::string rest;                 // left unread
  // GoogleTest finds this by argument lookup and prints the case's name in a failure, instead of
  // dumping the bytes of the struct.
  friend void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }
};

class ReadFieldTest : public testing::TestWithParam<FieldCase> {};

TEST_P(ReadFieldTest, ReadsFieldsAndLeavesTheRest) {
  const FieldCase& c = GetParam();
  // A new source for each size starts again at byte 0. With pieces of 1 a comma, quote or line
  // feed is never in the same span as the byte before it, so each look ahead has to ask for more;
  // with SIZE_MAX the whole input is one span.
  for (std::size_t chunk : kChunks) {
    MemorySource source(c.input, c.disk, chunk);
    for (const std::string& expected : c.fields) {
      EXPECT_EQ(readField(source), expected) << "in pieces of " << chunk;
    }
    // Checks that exactly the right bytes were consumed: a reader that took one byte too many
    // could still return the right fields.
    EXPECT_EQ(source.rest(), c.rest) << "in pieces of " << chunk;
  }
}

// In place, a field reads as readField reads it, and stays so until the
// source's next read, however the bytes come in pieces.
TEST_P(ReadFieldTest, ReadsFieldsInPlaceAsReadFieldDoes) {
  const FieldCase& c = GetParam();
  for (std::size_t chunk : kChunks) {
    MemorySource source(c.input, c.disk, chunk);
    // One room serves all the fields of a case, so text left from an earlier field would show up
    // in a later one if the reader did not clear it first.
    std::string room;
    for (const std::string& expected : c.fields) {
      EXPECT_EQ(readFieldInPlace(source, room), expected) << "in pieces of " << chunk;
    }
    EXPECT_EQ(source.rest(), c.rest) << "in pieces of " << chunk;
  }
}

using namespace std::string_literals;

// Each row gives the input, whether it is a disk file, the fields and what stays unread. In
// QuotedFollowedByText the `c` after the closing quote is left in place, so the next read starts
// there and gives "cd". In SpacesAfterTheQuoteOverAPiece, pieces of 7 end after three of the six
// spaces; looking for the comma overwrites the window, so the in-place reader must have copied
// "ab" to the room by then. The `s` suffix keeps the bytes 0 inside a literal, where a plain one
// would end at the first.
INSTANTIATE_TEST_SUITE_P(
    Fields, ReadFieldTest,
    testing::Values(
        FieldCase{"QuotedKeepsCommaThenUnquoted", "  \"a,b\" , x\r\n", true, {"a,b", "x"}, ""},
        FieldCase{"QuotedFollowedByText", "\"ab\"cd,e\r\n", true, {"ab", "cd", "e"}, ""},
        FieldCase{"TrailingSpacesTrimmed", "abc  ,", true, {"abc"}, ""},
        FieldCase{"LeadingTabTrimmed", "\tx\r", true, {"x"}, ""},
        FieldCase{"LineFeedDropped", "x\ny\r", true, {"xy"}, ""},
        FieldCase{"ReturnAfterLineFeedDropped", "x\n\ry\r", true, {"xy"}, ""},
        FieldCase{"ZeroBytesDropped", "a\0b\r\n\"c\0d\""s, true, {"ab", "cd"}, ""},
        FieldCase{"QuotedKeepsLineEnds", "\"a\r\nb\"\r\nz", true, {"a\r\nb"}, "z"},
        FieldCase{"QuotedEndsAtEndOfData", "\"abc", true, {"abc"}, ""},
        FieldCase{"EmptyQuotedFields", "\"\",\"\"\r\n", true, {"", ""}, ""},
        FieldCase{"RecordPair",
                  "\"Ann Lee\",\"Hi, all\"\r\n\"B\",\"t\"\r\n",
                  true,
                  {"Ann Lee", "Hi, all", "B", "t"},
                  ""},
        FieldCase{"EmptyLineIsEmptyField", "\r\nx", true, {""}, "x"},
        FieldCase{"CallerLeavesLineFeed", "word\r\n", false, {"word"}, "\n"},
        FieldCase{"CallerCommaLeavesRest", "one,two\r", false, {"one"}, "two\r"},
        FieldCase{"CallerSpacesAround", "  word  \r", false, {"word"}, ""},
        FieldCase{"CallerKeepsBackspace", "ab\bc\r", false, {"ab\bc"}, ""},
        FieldCase{"DiskReturnThenOtherByte", "a\rb", true, {"a"}, "b"},
        FieldCase{"SpacesAfterTheQuoteOverAPiece",
                  "\"ab\"      ,\"cd\"   \r\n\"e\"",
                  true,
                  {"ab", "cd", "e"},
                  ""}),
    [](const testing::TestParamInfo<FieldCase>& p) { return std::string(p.param.name); });

// A quoted field whole in the bytes at hand is not copied.
TEST(ReadField, AWholeQuotedFieldIsReadInPlace) {
  MemorySource source("\"Ann Lee\",\"a line\"\r\n", true);
  // Nothing is consumed here, so the first read is offered the same 20 bytes. The second is
  // offered the last 10, which fit the window's existing storage, so its field also lies within
  // the range noted here.
  const std::span<const std::uint8_t> bytes = source.available();
  std::string room;
  for (std::string_view expected : {"Ann Lee", "a line"}) {
    std::string_view field = readFieldInPlace(source, room);
    EXPECT_EQ(field, expected);
    const auto* at = reinterpret_cast<const std::uint8_t*>(field.data());
    EXPECT_TRUE(at >= bytes.data() && at < bytes.data() + bytes.size()) << expected;
    // The room is filled only when the reader falls back to copying, so an empty one confirms the
    // view came from the source.
    EXPECT_TRUE(room.empty());
  }
}

// Spaces alone do not begin a field: they are skipped, and then the end of the data raises the
// error. A bare line end is different and reads as an empty field, as EmptyLineIsEmptyField shows.
TEST(ReadField, RaisesAtEndOfData) {
  for (std::string input : {"", "   "}) {
    MemorySource source(input, true);
    try {
      readField(source);
      FAIL() << "no error for '" << input << "'";
    } catch (const RunError& error) {
      EXPECT_EQ(error.code(), ErrorCode::InputPastEndOfFile);
    }
  }
}

TEST(ReadField, RaisesPastTheStringLimit) {
  // Pieces of 1000 reach the limit of 32767 in the 33rd piece, with 32000 bytes already kept;
  // SIZE_MAX reaches it within a single run.
  for (std::size_t chunk : {std::size_t{1000}, SIZE_MAX}) {
    MemorySource fits(std::string(kStringLimit, 'x') + "\r", true, chunk);
    EXPECT_EQ(readField(fits).size(), kStringLimit);
    // Bytes 0 do not count; the byte past the limit is taken with the error.
    MemorySource tooLong(std::string(kStringLimit, 'x') + std::string(3, '\0') + "yz", true, chunk);
    try {
      readField(tooLong);
      FAIL();
    } catch (const RunError& error) {
      EXPECT_EQ(error.code(), ErrorCode::IllegalFunctionCall);
    }
    // The `y` is the byte that does not fit. It is consumed while the error unwinds through the
    // reader's cursor, so only `z` is left, whatever the piece size.
    EXPECT_EQ(tooLong.rest(), "z") << "in pieces of " << chunk;
  }
}

// There is no disk flag as in FieldCase, because the line cases are all read as a disk file.
struct LineCase {
  const char* name;
  std::string input;
  std::vector<std::string> lines;
  std::string rest;
  friend void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }
};

class ReadLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(ReadLineTest, ReadsLines) {
  const LineCase& c = GetParam();
  for (std::size_t chunk : kChunks) {
    MemorySource source(c.input, true, chunk);
    for (const std::string& expected : c.lines) {
      EXPECT_EQ(readLine(source), expected) << "in pieces of " << chunk;
    }
    EXPECT_EQ(source.rest(), c.rest) << "in pieces of " << chunk;
  }
}

// In ReturnAfterLineFeedKept the first return follows a line feed and so is data; only the return
// after `b` ends the line. LineFeedOnlyLinesAreOne has no return at all, so the end of the data
// ends its one line. ZeroDropped passes the length 4 because the literal would otherwise stop at
// its byte 0.
INSTANTIATE_TEST_SUITE_P(
    Lines, ReadLineTest,
    testing::Values(LineCase{"LineFeedsKept", "abc\ndef\r\n", {"abc\ndef"}, ""},
                    LineCase{"EmptyLine", "\r\n", {""}, ""},
                    LineCase{"NothingTrimmed", " a, \"b\" \r\nnext", {" a, \"b\" "}, "next"},
                    LineCase{"LineFeedOnlyLinesAreOne", "a\nb\nc\n", {"a\nb\nc\n"}, ""},
                    LineCase{"ReturnAfterLineFeedKept", "a\n\rb\r", {"a\n\rb"}, ""},
                    LineCase{"ZeroDropped", std::string("a\0b\r", 4), {"ab"}, ""}),
    [](const testing::TestParamInfo<LineCase>& p) { return std::string(p.param.name); });

// The error needs data that has already ended: a lone return and line feed still reads as an empty
// line, as in the EmptyLine case.
TEST(ReadLine, RaisesAtEndOfData) {
  MemorySource source("", true);
  EXPECT_THROW(readLine(source), RunError);
}

}  // namespace
}  // namespace yarnspin
