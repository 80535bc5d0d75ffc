#include "channels/field_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/run_error.h"

namespace yarnspin {
namespace {

// Bytes in memory, read as a disk file or as the caller's line.
class MemorySource : public ByteSource {
 public:
  MemorySource(std::string bytes, bool disk) : bytes_(std::move(bytes)), disk_(disk) {}
  std::optional<std::uint8_t> take() override {
    if (handedBack_) return std::exchange(handedBack_, std::nullopt);
    if (position_ == bytes_.size()) return std::nullopt;
    return static_cast<std::uint8_t>(bytes_[position_++]);
  }
  void handBack(std::uint8_t byte) override { handedBack_ = byte; }
  bool swallowsLineFeedAfterReturn() const override { return disk_; }
  std::string rest() {
    std::string out;
    if (handedBack_) out.push_back(static_cast<char>(*handedBack_));
    return out + bytes_.substr(position_);
  }

 private:
  std::string bytes_;
  bool disk_;
  std::size_t position_ = 0;
  std::optional<std::uint8_t> handedBack_;
};

struct FieldCase {
  const char* name;
  std::string input;
  bool disk;
  std::vector<std::string> fields;  // read in order
  std::string rest;                 // left unread
  friend void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }
};

class ReadFieldTest : public testing::TestWithParam<FieldCase> {};

TEST_P(ReadFieldTest, ReadsFieldsAndLeavesTheRest) {
  const FieldCase& c = GetParam();
  MemorySource source(c.input, c.disk);
  for (const std::string& expected : c.fields) EXPECT_EQ(readField(source), expected);
  EXPECT_EQ(source.rest(), c.rest);
}

using namespace std::string_literals;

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
        FieldCase{"DiskReturnThenOtherByte", "a\rb", true, {"a"}, "b"}),
    [](const testing::TestParamInfo<FieldCase>& p) { return std::string(p.param.name); });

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
  MemorySource fits(std::string(kStringLimit, 'x') + "\r", true);
  EXPECT_EQ(readField(fits).size(), kStringLimit);
  MemorySource tooLong(std::string(kStringLimit + 1, 'x'), true);
  try {
    readField(tooLong);
    FAIL();
  } catch (const RunError& error) {
    EXPECT_EQ(error.code(), ErrorCode::IllegalFunctionCall);
  }
}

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
  MemorySource source(c.input, true);
  for (const std::string& expected : c.lines) EXPECT_EQ(readLine(source), expected);
  EXPECT_EQ(source.rest(), c.rest);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ReadLineTest,
    testing::Values(LineCase{"LineFeedsKept", "abc\ndef\r\n", {"abc\ndef"}, ""},
                    LineCase{"EmptyLine", "\r\n", {""}, ""},
                    LineCase{"NothingTrimmed", " a, \"b\" \r\nnext", {" a, \"b\" "}, "next"},
                    LineCase{"LineFeedOnlyLinesAreOne", "a\nb\nc\n", {"a\nb\nc\n"}, ""},
                    LineCase{"ReturnAfterLineFeedKept", "a\n\rb\r", {"a\n\rb"}, ""},
                    LineCase{"ZeroDropped", std::string("a\0b\r", 4), {"ab"}, ""}),
    [](const testing::TestParamInfo<LineCase>& p) { return std::string(p.param.name); });

TEST(ReadLine, RaisesAtEndOfData) {
  MemorySource source("", true);
  EXPECT_THROW(readLine(source), RunError);
}

}  // namespace
}  // namespace yarnspin
