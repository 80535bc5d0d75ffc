// SPDX-License-Identifier: MIT
#include "files/appending_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "testing/memory_file_system.h"

namespace yarnspin {
namespace {

using Call = test_support::MemoryFileSystem::Call;

// Both are whole records ended by CR LF, 11 and 12 bytes long, so where kNew lands shows where the
// append found the data's end.
const std::string kWhole = "\"Ann\",\"a\"\r\n";
const std::string kNew = "\"Bo\",\"new\"\r\n";

class AppendingFileTest : public ::testing::Test {
 protected:
  // The AppendingFile is a temporary that goes, with its lock, at the end of the statement, so
  // each call opens story.dat anew. A Failure tests true when the append failed; a failed open
  // throws instead.
  Failure appendNew() { return AppendingFile(files_, "story.dat").append(kNew); }

  test_support::MemoryFileSystem files_;
};

TEST_F(AppendingFileTest, APieceGoesAfterTheLastLineEndAndATornPieceIsCut) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;  // once kNew is appended
  };
  const std::string torn300 = "\"Ann\",\"" + std::string(300, 'h');
  // These 40007 bytes reach far past the 128-byte window: the look back for an LF takes three more
  // reads of at most 16 KiB.
  const std::string tornOverBlocks = "\"Ann\",\"" + std::string(40000, 'h');
  // The opening quote, name, quote, comma and quote are 7 bytes, so this piece has kLongestPiece -
  // 1 bytes, and the LF before it is still found just as the look back reaches its limit.
  const std::string longestTorn = "\"Ann\",\"" + std::string(AppendingFile::kLongestPiece - 8, 'h');
  const std::string tooLong(AppendingFile::kLongestPiece, 'h');
  // The literals are split before "after" because its a and f would be read as more hex digits of
  // \x1a. In the case far from the end, 200 bytes follow the byte 26, more than the 128 searched,
  // so it counts as text of the torn piece.
  for (const Case& c : {
           Case{"Empty", "", kNew},
           Case{"EndsInCrLf", kWhole, kWhole + kNew},
           Case{"EndsInLfAlone", "\"Ann\",\"a\"\n", "\"Ann\",\"a\"\n" + kNew},
           Case{"TornInItsText", kWhole + "\"Ann\",\"half", kWhole + kNew},
           Case{"TornBeforeItsLineEnd", kWhole + "\"Ann\",\"x\"", kWhole + kNew},
           Case{"TornBetweenCrAndLf", kWhole + "\"Ann\",\"x\"\r", kWhole + kNew},
           Case{"OnlyATornPiece", "\"Ann\",\"half", kNew},
           // An LF in a text (a terminal's CR LF) is no line end.
           Case{"TornAfterAnLfInItsText", kWhole + "\"Ann\",\"\ntw", kWhole + kNew},
           Case{"TornAfterLfsInItsText", kWhole + "\"Ann\",\"\n\n\"", kWhole + kNew},
           Case{"TornAfterALineEndedByLfAlone", "\"A\",\"a\"\n\"B\",\"b", "\"A\",\"a\"\n" + kNew},
           Case{"AnUnendedLineThatIsNoRecord", kWhole + "stray words", kWhole + kNew},
           Case{"TornBeforeAByte26", kWhole + "\"Ann\",\"ha\x1a" + "after", kWhole + kNew},
           Case{"AByte26AfterALineEnd", kWhole + "\x1a" + "after", kWhole + kNew},
           Case{"TornBeforeAByte26FarFromTheEnd",
                kWhole + "\"Ann\",\"ha\x1a" + std::string(200, 'x'), kWhole + kNew},
           Case{"TornLongerThanTheWindow", kWhole + torn300, kWhole + kNew},
           Case{"TornOverSeveralReads", kWhole + tornOverBlocks, kWhole + kNew},
           Case{"TornOverSeveralReadsToTheStart", tornOverBlocks, kNew},
           Case{"TheLongestTornPiece", kWhole + longestTorn, kWhole + kNew},
           // What cannot be one piece cut short is no torn piece, and stays.
           Case{"TooLongForAPiece", kWhole + tooLong, kWhole + tooLong + kNew},
           Case{"LinesEndedByCrAlone", "\"Ann\",\"a\"\r\"Cy\",\"c\"\r",
                "\"Ann\",\"a\"\r\"Cy\",\"c\"\r" + kNew},
       }) {
    files_.write("story.dat", c.before);
    EXPECT_FALSE(appendNew()) << c.name;
    EXPECT_TRUE(files_.read("story.dat") == c.after) << c.name;
  }
}

TEST_F(AppendingFileTest, AStoryThatEndsInALineEndIsReadOnceForItsTail) {
  std::string story;
  for (int i = 0; i < 1000; ++i) story += kWhole;
  files_.write("story.dat", story);
  int reads = files_.calls(Call::Read);
  EXPECT_FALSE(appendNew());
  // The window of 128 bytes ends in LF, which settles the place, and as nothing is cut, nothing is
  // read to be put back.
  EXPECT_EQ(files_.calls(Call::Read) - reads, 1);
}

TEST_F(AppendingFileTest, AFailedAppendLeavesTheFileAsItWasWithWhatItsCutTookBack) {
  struct Fault {
    const char* name;
    test_support::MemoryFileSystem::Fault fault;
  };
  const std::string longTorn = "\"Ann\",\"" + std::string(20000, 'h');
  for (const std::string& before :
       {kWhole + "\"Ann\",\"half", kWhole + longTorn, kWhole + "\x1a" + "after"}) {
    // A failed read or cut leaves the file untouched; a failed write or sync comes after the cut,
    // so append must cut again and write the displaced bytes back.
    for (const Fault& f :
         {Fault{"DiskFull", {Call::Write, 1, ENOSPC, 5}}, Fault{"IoError", {Call::Write, 1, EIO}},
          Fault{"SyncFails", {Call::Sync, 1, EIO}}, Fault{"CutFails", {Call::Truncate, 1, EIO}},
          Fault{"ReadFails", {Call::Read, 1, EIO}}}) {
      files_.clearFaults();
      files_.write("story.dat", before);
      files_.inject(f.fault);
      EXPECT_TRUE(appendNew()) << f.name;
      // The three contents are 22, 20018 and 17 bytes long, so the size in the message tells them
      // apart.
      EXPECT_TRUE(files_.read("story.dat") == before) << f.name << " on " << before.size();
      files_.clearFaults();
      EXPECT_FALSE(appendNew());
      EXPECT_TRUE(files_.read("story.dat") == kWhole + kNew) << f.name << " on " << before.size();
    }
    // What cannot be put back is left cut: nothing is glued onto it later.
    files_.write("story.dat", before);
    files_.inject({Call::Write, 1, EIO});
    // One fault hits the piece's write, the other the write that puts the displaced bytes back;
    // append then cuts at byte 11 again, leaving kWhole.
    files_.inject({Call::Write, 1, ENOSPC, 3});
    EXPECT_TRUE(appendNew());
    EXPECT_EQ(files_.read("story.dat"), kWhole);
  }
}

}  // namespace
}  // namespace yarnspin
