// SPDX-License-Identifier: MIT
// A full disk, a failing device and a read-only directory at each step where
// the door writes the story's files: a stored line, the deletion pass's
// scratch file, the copy and the title. Nothing is torn, the failure is
// shown, and nothing is reported as done that was not.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/story_nodes.h"
#include "tests/support/door_harness.h"
#include "tests/support/sysop_screens.h"

namespace yarnspin::testing {
namespace {

// The line that tells the sysop that a fault left `what` ("story",
// "title") as it was.
std::string notChangedLine(const std::string& what, const std::string& why) {
  return "The " + what + " was not changed: " + why + ".\n\r";
}

const std::string kOldRecord = storyRecord("Old Hand", "The story so far");

struct Fault {
  const char* name;
  const char* error;    // as strace names it
  const char* message;  // the door's text for it
  // The calls on story.dat that fail, and from which one on.
  std::string calls = kWriteCalls;
  const char* when = "2+";
  friend void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }
};

class StoredLineFault : public ::testing::TestWithParam<Fault> {};

TEST_P(StoredLineFault, IsCutBackTakesTheErrorPathAndIsReportedOnTheConsole) {
  YARNSPIN_SKIP_WITHOUT_STRACE();
  const Fault& fault = GetParam();
  Board board;
  board.write("story.dat", kOldRecord);
  // From the second write to story.dat on, every one fails: within the first
  // line when it is written in pieces, at the second when each is one write.
  // A failing sync is a failing store too: the line is not on the disk.
  DoorRun door(board, traced(injecting(board, fault.calls, std::string("error=") + fault.error,
                                       fault.when, "story.dat")));
  EXPECT_EQ(door.readUntil(kChoicePrompt), mainMenuScreen("Test Story"));
  openLineEntry(door);
  std::vector<std::string> confirmed;
  bool failed = false;
  for (int i = 0; i < 3 && !failed; ++i) {
    std::string text = lineText('F', i, 5000);
    std::string after;
    if (storeLine(door, text, &after)) {
      confirmed.push_back(text);
      continue;
    }
    failed = true;
    // The ordinary error path: back to the main menu, with or without the
    // echo of an Enter whose line was not stored.
    const std::string menu = mainMenuScreen("Test Story");
    EXPECT_TRUE(after == menu || after == "\r" + menu) << printable(after);
  }
  EXPECT_TRUE(failed) << "every line was confirmed, though the disk failed";
  door.send("D");
  EXPECT_EQ(door.readToEnd(), "D\n\r");
  EXPECT_EQ(door.waitExit(), 0);

  StoryContents story = readStory(board.read("story.dat"));
  EXPECT_TRUE(story.rest.empty()) << story.rest.size() << " bytes of a torn record are left";
  std::vector<StoredRecord> expected = {{"Old Hand", "The story so far"}};
  for (const std::string& text : confirmed) expected.push_back({"Ann Lee", text});
  EXPECT_TRUE(story.records == expected)
      << story.records.size() << " whole records, " << expected.size() << " expected";
  EXPECT_NE(doorConsole(door).find(fault.message), std::string::npos)
      << "the console does not say \"" << fault.message << "\": \"" << doorConsole(door) << "\"";
}

INSTANTIATE_TEST_SUITE_P(Faults, StoredLineFault,
                         ::testing::Values(Fault{"DiskFull", "ENOSPC", "Disk full"},
                                           Fault{"DeviceError", "EIO", "Device fault"},
                                           Fault{"ReadOnly", "EROFS", "Permission denied"},
                                           Fault{"SyncFails", "EIO", "Device fault", "fdatasync",
                                                 "1+"}),
                         [](const ::testing::TestParamInfo<Fault>& p) {
                           return std::string(p.param.name);
                         });

// A fault at one step of a sysop's pass or reset.
struct SysopFault {
  const char* name;
  std::function<std::vector<std::string>(const Board&)> strace;
  const char* why;  // the sysop's words for the fault
  bool atCopy;      // the copy over story.dat fails
  friend void PrintTo(const SysopFault& f, std::ostream* os) { *os << f.name; }
};

// The sysop's password comes first: the gate keeps the board's count in a
// new file of its own, made durable (the first sync), put in place (the
// first rename) and its directory synced (the second sync). The pass then
// keeps its records in a hidden file of its own, which it makes durable (the
// third sync) and puts in story.tmp's place (the second rename) once the
// sysop has answered; the copy's own sync and rename come after.
const SysopFault kScratchFileOnAFullDisk{
    "ScratchFileOnAFullDisk",
    [](const Board& b) { return injecting(b, kSyncCalls, "error=ENOSPC", "3"); }, "disk full",
    false};
const SysopFault kScratchFileInAReadOnlyDirectory{
    "ScratchFileInAReadOnlyDirectory",
    [](const Board& b) { return injecting(b, kRenameCalls, "error=EROFS", "2"); },
    "permission denied", false};
// A full disk that the copy learns of when it makes the new story durable:
// in a pass, after the scratch file's sync and that of its directory.
const SysopFault kCopyOnAFullDisk{
    "CopyOnAFullDisk",
    [](const Board& b) { return injecting(b, kSyncCalls, "error=ENOSPC", "4+"); }, "disk full",
    true};
// In a reset the copy's sync is the first after the gate's two.
const SysopFault kResetCopyOnAFullDisk{
    "CopyOnAFullDisk",
    [](const Board& b) { return injecting(b, kSyncCalls, "error=ENOSPC", "3+"); }, "disk full",
    true};
// A directory where the new story cannot take story.dat's name: every
// rename after the gate's fails. (strace's -P picks a rename by its first
// name only, and the copy's own name is the door's to choose.)
const SysopFault kCopyInAReadOnlyDirectory{
    "CopyInAReadOnlyDirectory",
    [](const Board& b) { return injecting(b, kRenameCalls, "error=EROFS", "2+"); },
    "permission denied", true};
// The title goes to a hidden file of the reset's own, made durable and put
// in place after the copy's syncs (the copy's own and its directory's) and
// its rename.
const SysopFault kTitleOnAFullDisk{
    "TitleOnAFullDisk",
    [](const Board& b) { return injecting(b, kSyncCalls, "error=ENOSPC", "5"); }, "disk full",
    false};
const SysopFault kTitleInAReadOnlyDirectory{
    "TitleInAReadOnlyDirectory",
    [](const Board& b) { return injecting(b, kRenameCalls, "error=EROFS", "3"); },
    "permission denied", false};

// A copy whose source is there but cannot be looked at (every fstat of it
// fails, the one at its open included): a failed copy, never a missing file.
const SysopFault kPassCopySourceUnreadable{
    "CopySourceUnreadable",
    [](const Board& b) { return injecting(b, kStatCalls, "error=EIO", "1+", "story.tmp"); },
    "device I/O error", true};
const SysopFault kResetCopySourceUnreadable{
    "CopySourceUnreadable",
    [](const Board& b) { return injecting(b, kStatCalls, "error=EIO", "1+", "story.vir"); },
    "device I/O error", true};

auto faultName = [](const ::testing::TestParamInfo<SysopFault>& p) {
  return std::string(p.param.name);
};

class DeletionPassFault : public ::testing::TestWithParam<SysopFault> {};

TEST_P(DeletionPassFault, LeavesTheStoryAsItWasAndSaysSo) {
  YARNSPIN_SKIP_WITHOUT_STRACE();
  const SysopFault& fault = GetParam();
  Board board;
  std::string oldStory;
  for (int i = 0; i < 3; ++i) oldStory += storyRecord("Old Hand", lineText('D', i, 1500));
  board.write("story.dat", oldStory);
  DoorRun door(board, traced(fault.strace(board)));
  enterSysopMenu(door);
  door.send("B");
  std::string shown;     // all of the pass
  std::string afterYes;  // what came after the final Y
  for (int record = 0;; ++record) {
    auto next = door.tryReadUntilAny({kDeleteQuestion, kFinalQuestion, kChoicePrompt}, 15s);
    ASSERT_TRUE(next) << "the pass stalled: " << printable(shown.substr(0, 300));
    shown += next->second;
    if (next->first == 2) break;
    if (next->first == 0) {
      door.send(record == 1 ? "y" : "n");
      continue;
    }
    door.send("y");
    afterYes = door.readUntil(kChoicePrompt);
    shown += afterYes;
    break;
  }
  EXPECT_EQ(board.read("story.dat"), oldStory);
  EXPECT_EQ(leftovers(board), std::vector<std::string>{});
  EXPECT_EQ(doorConsole(door).find(kCopied), std::string::npos) << "the console reports a copy";
  // The walk and the final question went as always; the failure, in the
  // scratch file or in the copy, is one plain line before the sysop menu.
  EXPECT_EQ(printable(afterYes),
            printable("y\n\r" + notChangedLine("story", fault.why) + sysopMenuScreen()));
  endRun(door, shown);
}

INSTANTIATE_TEST_SUITE_P(Faults, DeletionPassFault,
                         ::testing::Values(kScratchFileOnAFullDisk,
                                           kScratchFileInAReadOnlyDirectory, kCopyOnAFullDisk,
                                           kCopyInAReadOnlyDirectory, kPassCopySourceUnreadable),
                         faultName);

class ResetFault : public ::testing::TestWithParam<SysopFault> {};

const std::string kTemplate =
    storyRecord("The Sysop", "Chapter two begins here.") + storyRecord("The Sysop", "");

TEST_P(ResetFault, AFailedCopyAsksNoTitleAndAFailedTitleLeavesTheOldOne) {
  YARNSPIN_SKIP_WITHOUT_STRACE();
  const SysopFault& fault = GetParam();
  const bool atCopy = fault.atCopy;
  Board board;
  board.write("story.dat", kOldRecord);
  board.write("story.vir", kTemplate);
  DoorRun door(board, traced(fault.strace(board)));
  enterSysopMenu(door);
  door.send("C");
  std::string shown;
  if (atCopy) {
    // No title prompt: the failure line, then the sysop menu.
    shown = door.readUntil(kChoicePrompt);
    EXPECT_EQ(printable(shown),
              printable("C\n\r" + notChangedLine("story", fault.why) + sysopMenuScreen()));
    EXPECT_EQ(board.read("story.dat"), kOldRecord);
    EXPECT_EQ(doorConsole(door).find(kCopied), std::string::npos) << "the console reports a copy";
  } else {
    EXPECT_EQ(door.readUntil(kTitlePrompt), "C\n\r" + kTitlePrompt);
    door.send("New Tale\r");
    shown = door.readUntil(kChoicePrompt);
    EXPECT_EQ(printable(shown),
              printable("New Tale\r" + notChangedLine("title", fault.why) + sysopMenuScreen()));
    EXPECT_EQ(board.read("story.dat"), kTemplate);  // the copy was made before the title
  }
  EXPECT_EQ(leftovers(board), std::vector<std::string>{});
  EXPECT_EQ(board.read("story.ttl"), "Test Story\r\n");
  endRun(door, shown);
  EXPECT_EQ(board.read("story.ttl"), "Test Story\r\n");
}

INSTANTIATE_TEST_SUITE_P(Faults, ResetFault,
                         ::testing::Values(kResetCopyOnAFullDisk, kCopyInAReadOnlyDirectory,
                                           kResetCopySourceUnreadable, kTitleOnAFullDisk,
                                           kTitleInAReadOnlyDirectory),
                         faultName);

}  // namespace
}  // namespace yarnspin::testing
