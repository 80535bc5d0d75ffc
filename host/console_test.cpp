// SPDX-License-Identifier: MIT
#include "host/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "host/unique_fd.h"
#include "testing/scratch_directory.h"

namespace yarnspin {
namespace {

class LogConsoleTest : public ::testing::Test, protected test_support::ScratchDirectory {};

// The three calls cover a leading line end, text with no line end, and leading spaces that must be
// kept. The empty pieces around the line ends must not become entries.
TEST_F(LogConsoleTest, EachLineShownBecomesOneStampedLineOfTheLog) {
  UniqueFd fd(
      ::open(path("yarnspin.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  ASSERT_TRUE(fd);
  {
    LogConsole log(fd.get(), 3);
    EXPECT_FALSE(log.interactive());
    log.show("\r\nBad file name or number in main menu\r\n");
    log.show("*Break*");
    log.show("        1 file(s) copied\r\n");
  }
  std::string text = read("yarnspin.log");
  // Removing the stamps makes the remaining text independent of the clock, while the pattern
  // itself checks their form and the node number.
  std::regex entry(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d node 3: )");
  std::string withoutStamps = std::regex_replace(text, entry, "");
  EXPECT_EQ(withoutStamps,
            "Bad file name or number in main menu\n*Break*\n        1 file(s) copied\n");
  // Counts the stamps, since the comparison above would not notice a line that lacked one.
  EXPECT_EQ(
      std::distance(std::sregex_iterator(text.begin(), text.end(), entry), std::sregex_iterator()),
      3);
}

}  // namespace
}  // namespace yarnspin
