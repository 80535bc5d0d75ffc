// SPDX-License-Identifier: MIT
#include "line/serial_params.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/run_error.h"

namespace yarnspin {
namespace {

// Runs a table of parameter texts through the parser, one test for each row. A row with settings
// expects exactly those back, and a row without them expects the bad file name error. The table
// covers each accepted speed, the defaults for empty or absent fields, and the ways a field can
// fail. A new case needs only a new row, since the test body picks its path from the optional.
struct ParamCase {
  const char* name;
  std::string text;
  std::optional<LineSettings> settings;  // nothing: "Bad file name"
};

class ParameterTextTest : public testing::TestWithParam<ParamCase> {};

TEST_P(ParameterTextTest, ReadsTheSettingsOrRejectsTheText) {
  const ParamCase& c = GetParam();
  if (c.settings) {
    // Compares the whole settings, so a row must also state the values its text leaves to
    // defaults. An error thrown here is not caught by the body and fails the test.
    EXPECT_EQ(parseParameterText(c.text), *c.settings);
    return;
  }
  try {
    parseParameterText(c.text);
    // Records the failure and leaves the test body, so a text that was wrongly accepted cannot
    // pass by way of the catch below.
    FAIL() << "accepted";
  } catch (const RunError& error) {
    // Checks only the code, so the wording of the reason can change without touching the table.
    EXPECT_EQ(error.code(), ErrorCode::BadFileName);
  }
}

// Short names that match the letters in the texts, so a row's expected settings read like its
// input.
constexpr Parity N = Parity::None;
constexpr Parity E = Parity::Even;

// The lambda at the end makes each row's name part of its test name, so names must be unique and
// hold no spaces or punctuation. The rejected speeds fail at different steps: 38400 parses but is
// not in the list, while 24002400 is given up at its sixth digit, when the value reaches 240024
// and passes 65535. "2400 BPS" loses its space and then stops at the B.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParameterTextTest,
    testing::Values(
        // The door's own open string gives speed, N and 8.
        ParamCase{"Speed75TwoStopBits", "75,N,8", LineSettings{75, N, 8, 2}},
        ParamCase{"Speed110TwoStopBits", "110,N,8", LineSettings{110, N, 8, 2}},
        ParamCase{"Speed150", "150,N,8", LineSettings{150, N, 8, 1}},
        ParamCase{"Speed300", "300,N,8", LineSettings{300, N, 8, 1}},
        ParamCase{"Speed600", "600,N,8", LineSettings{600, N, 8, 1}},
        ParamCase{"Speed1200", "1200,N,8", LineSettings{1200, N, 8, 1}},
        ParamCase{"Speed1800", "1800,N,8", LineSettings{1800, N, 8, 1}},
        ParamCase{"Speed2400", "2400,N,8", LineSettings{2400, N, 8, 1}},
        ParamCase{"Speed4800", "4800,N,8", LineSettings{4800, N, 8, 1}},
        ParamCase{"Speed9600", "9600,N,8", LineSettings{9600, N, 8, 1}},
        ParamCase{"Speed19200", "19200,N,8", LineSettings{19200, N, 8, 1}},
        ParamCase{"EmptySpeedIs300", ",N,8", LineSettings{300, N, 8, 1}},
        ParamCase{"LeadingZeros", "00300,N,8", LineSettings{300, N, 8, 1}},
        ParamCase{"SpacesTabsAndLowerCase", " 96 00 ,\tn , 8 ", LineSettings{9600, N, 8, 1}},
        ParamCase{"DefaultsEvenAndSeven", "1200", LineSettings{1200, E, 7, 1}},
        ParamCase{"EmptyDataBitsAreSeven", "1200,N,", LineSettings{1200, N, 7, 1}},
        ParamCase{"OtherParities", "1200,o,7", LineSettings{1200, Parity::Odd, 7, 1}},
        ParamCase{"MarkParity", "1200,M,5", LineSettings{1200, Parity::Mark, 5, 1}},
        ParamCase{"SpaceParity", "1200,S,6", LineSettings{1200, Parity::Space, 6, 1}},
        ParamCase{"FourthFieldGivesStopBits", "9600,N,8,2", LineSettings{9600, N, 8, 2}},
        ParamCase{"OptionWordsAreIgnored", "9600,N,8,1,RS,CS500", LineSettings{9600, N, 8, 1}},
        ParamCase{"SpeedNotInTheList", "38400,N,8", std::nullopt},
        ParamCase{"SpeedZero", "0,N,8", std::nullopt},
        ParamCase{"SpeedWithLetters", "2400 BPS,N,8", std::nullopt},
        ParamCase{"SpeedTwiceFromLineOne", "24002400,N,8", std::nullopt},
        ParamCase{"SpeedAbove65535", "65536,N,8", std::nullopt},
        ParamCase{"NegativeSpeed", "-300,N,8", std::nullopt},
        ParamCase{"UnknownParity", "2400,X,8", std::nullopt},
        ParamCase{"TwoLetterParity", "2400,NN,8", std::nullopt},
        ParamCase{"EightBitsWithParity", "2400,E,8", std::nullopt},
        ParamCase{"EightBitsWithDefaultParity", "2400,,8", std::nullopt},
        ParamCase{"FourDataBits", "2400,N,4", std::nullopt},
        ParamCase{"NineDataBits", "2400,N,9", std::nullopt},
        ParamCase{"LetterForDataBits", "2400,N,N,8", std::nullopt},
        ParamCase{"ThreeStopBits", "2400,N,8,3", std::nullopt}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace yarnspin
