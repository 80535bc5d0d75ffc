// SPDX-License-Identifier: MIT
#include "channels/cp437.h"

#include <gtest/gtest.h>

#include <string>

namespace yarnspin {
namespace {

using namespace std::string_literals;

// Checks the CP437 table in both directions and the folding of typed UTF-8 into it. The table
// tests go through every upper byte and back, and then translate whole strings. The folding cases
// feed a Utf8Folder one byte at a time, with "|" in the typed text standing for a call to expire,
// and join whatever it hands on.
TEST(Cp437Table, EachUpperByteHasItsOwnCharacterAndComesBackFromIt) {
  // The counter is an int because a std::uint8_t would wrap from 0xFF to 0 and the loop would
  // never end.
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    char32_t character = unicodeOfCp437(static_cast<std::uint8_t>(byte));
    EXPECT_GE(character, char32_t{0xA0}) << byte;
    std::optional<std::uint8_t> back = cp437OfUnicode(character);
    ASSERT_TRUE(back) << byte;
    // The lookup returns the first match, so a character listed twice would come back as the lower
    // byte and fail here for the higher one.
    EXPECT_EQ(*back, byte);
  }
  // Characters CP437 has not, and its glyphs for control bytes, which are never given.
  for (char32_t character : {U'€', U'\u0085', U'\U0001F600', U'☺', U'⌂', U'A'}) {
    EXPECT_FALSE(cp437OfUnicode(character)) << static_cast<std::uint32_t>(character);
  }
}

TEST(Cp437Table, TranslatesTheUpperHalfToUtf8AndLeavesTheRest) {
  EXPECT_EQ(utf8FromCp437("caf\x82 \xC9\xCD\xBB \xE1\xFF\x9E"), "café ╔═╗ ß\u00A0₧");
  // Control bytes and 127 stay single bytes and are not turned into their CP437 glyphs.
  EXPECT_EQ(utf8FromCp437("\x1b[2J\x01\x7f\r\n"), "\x1b[2J\x01\x7f\r\n");
  EXPECT_EQ(utf8FromCp437(""), "");
}

struct FoldCase {
  const char* name;
  std::string typed;   // '|': the time of an incomplete sequence runs out here
  std::string handed;  // every byte handed on, in order
};

// GoogleTest finds this by argument-dependent lookup and uses it to show a case by its name.
void PrintTo(const FoldCase& c, std::ostream* os) {
  *os << c.name;
}

class Utf8FolderTest : public testing::TestWithParam<FoldCase> {};

TEST_P(Utf8FolderTest, HandsOnTheCp437Bytes) {
  const FoldCase& c = GetParam();
  Utf8Folder folder;
  std::string handed;
  for (char byte : c.typed) {
    // The bar is therefore not available as a typed character in these cases.
    handed += byte == '|' ? folder.expire() : folder.take(static_cast<std::uint8_t>(byte));
  }
  EXPECT_EQ(handed, c.handed);
  // A case must finish its last sequence or end with a bar. With 0xC4 twice, the second byte
  // releases the first but is then held itself, until the bar gives it up.
  EXPECT_EQ(folder.held(), 0u) << "a sequence is left incomplete";
}

// The function at the end turns each case's name into part of the test's name, so names must be
// unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Sequences, Utf8FolderTest,
    testing::Values(FoldCase{"Ascii", "Ann\r\x1b", "Ann\r\x1b"},
                    FoldCase{"TwoByteLetters", "naïve café", "na\x8Bve caf\x82"},
                    FoldCase{"ThreeByteBoxAndPeseta", "╔═╗₧", "\xC9\xCD\xBB\x9E"},
                    FoldCase{"NoBreakSpaceIsTheLastByte", "\u00A0", "\xFF"},
                    FoldCase{"NotInCp437", "€ \U0001F600 \u0085", "? ? ?"},
                    FoldCase{"GlyphOfAControlByteIsNotThatByte", "☺⌂", "??"},
                    // A CP437 caller's bytes are not UTF-8 and pass as they are.
                    FoldCase{"LoneContinuationBytes", "caf\x82 \xBF", "caf\x82 \xBF"},
                    FoldCase{"NeverALead", "\xC0\x80\xC1\xBF\xF5\x80\xFF",
                             "\xC0\x80\xC1\xBF\xF5\x80\xFF"},
                    FoldCase{"LeadThenAscii", "\xC4-", "\xC4-"},
                    FoldCase{"BoxDrawingTwiceThenTime", "\xC4\xC4|", "\xC4\xC4"},
                    FoldCase{"BrokenOffByANewSequence", "\xE2\x95\xC3\xA9", "\xE2\x95\x82"},
                    FoldCase{"LeadAloneThenTime", "\xC3|\xA9", "\xC3\xA9"},
                    FoldCase{"ThreeOfFourThenTime", "\xF0\x9F\x98|", "\xF0\x9F\x98"},
                    FoldCase{"OverlongThreeBytes", "\xE0\x80\xAF", "\xE0\x80\xAF"},
                    FoldCase{"Surrogate", "\xED\xA0\x80", "\xED\xA0\x80"},
                    FoldCase{"PastTheLastCharacter", "\xF4\x90\x80\x80", "\xF4\x90\x80\x80"},
                    FoldCase{"LastCharacter", "\xF4\x8F\xBF\xBF", "?"},
                    FoldCase{"FirstTwoAndThreeByteCharacters", "\xC2\x80\xE0\xA0\x80", "??"}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace yarnspin
