// SPDX-License-Identifier: MIT
// Disk channels when the file system fails: every failure takes the error
// path with the door's error for it, and nothing is reported as written.
#include "channels/disk_channel.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "testing/door_fixture.h"

namespace yarnspin {
namespace {

using Call = test_support::MemoryFileSystem::Call;
using test_support::errorOf;

// Each test makes one call of the in-memory file system fail, drives a channel through the table,
// and checks the error that comes back. Most also check what is left behind: the bytes on disk, a
// lock, or open files. The write faults sit in one table that three tests loop over, so each row
// has to leave its channel closed and ready for the next. Where a fault is armed matters, since it
// must meet the call under test and not an earlier one.
class DiskChannelFaultTest : public test_support::DoorFixture {};

struct WriteFault {
  const char* name;
  int error;
  std::size_t keep;  // bytes the failing write still puts on disk
  ErrorCode code;
};

// The expected code depends on the call as well as the error number: EIO is DeviceFault for these
// writes, but DeviceIoError in the close and read tests below. The last row puts 100 bytes on disk
// before it fails, so it also shows what becomes of a partial write.
const WriteFault kWriteFaults[] = {
    {"DiskFull", ENOSPC, 0, ErrorCode::DiskFull},
    {"DeviceError", EIO, 0, ErrorCode::DeviceFault},
    {"CutShort", ENOSPC, 100, ErrorCode::DiskFull},
};

// A read that goes through block after block without a look at the
// caller's line (a field of bytes 0, which are dropped, as a huge sparse
// story holds) ends before the next block once the caller's line has seen
// the caller go, or the host has asked for a break.
TEST_F(DiskChannelFaultTest, AReadThroughManyBlocksEndsBeforeTheNextOnAHangUpOrABreak) {
  constexpr std::size_t kBlocks = 48;
  files.write("story.dat",
              std::string(kBlocks * DiskChannel::kReadBlockSize, '\0') + "\"Bo\",\"x\"\r\n");
  openLine();
  for (bool hangUp : {true, false}) {
    channels.open(2, "story.dat", ChannelMode::Input);
    const int readsBefore = files.calls(Call::Read);
    files.before(Call::Read, 3, [&] {
      if (hangUp) {
        wire.hungUp = true;
      } else {
        breaks.breaks = 1;
      }
    });
    if (hangUp) {
      EXPECT_THROW(channels.get(2).readField(), CallerGone);
    } else {
      EXPECT_THROW(channels.get(2).readField(), HostBreak);
    }
    EXPECT_EQ(files.calls(Call::Read) - readsBefore, 3) << (hangUp ? "hang-up" : "break");
    wire.hungUp = false;
    breaks.breaks = 0;
    channels.close(2);
  }
}

TEST_F(DiskChannelFaultTest, AFailingBlockWriteIsRaisedAtTheWriteThatFillsTheBuffer) {
  for (const WriteFault& fault : kWriteFaults) {
    files.write("out.dat", "");
    files.inject({Call::Write, 1, fault.error, fault.keep});
    channels.open(4, "out.dat", ChannelMode::Output);
    channels.get(4).printText(std::string(DiskChannel::kWriteBlockSize - 1, 'x'));  // buffered
    // The 'y' is byte 65,536 and completes the block, so the write happens inside this call. The
    // 'z' never reaches the buffer.
    RunError error = errorOf([&] { channels.get(4).printText("yz"); });
    EXPECT_EQ(error.code(), fault.code) << fault.name;
    EXPECT_EQ(error.detail().subject, "/mem/out.dat") << fault.name;
    EXPECT_EQ(files.read("out.dat"), std::string(fault.keep, 'x')) << fault.name;
    // This close must not raise: the failed writeOut has already cleared both the buffer and the
    // pending cut, so nothing is left to write.
    channels.close(4);
  }
}

TEST_F(DiskChannelFaultTest, AFailingAppendLeavesNothingOfThePiece) {
  for (const WriteFault& fault : kWriteFaults) {
    files.write("story.dat", "\"Bo\",\"one\"\r\n");
    channels.open(2, "story.dat", ChannelMode::Append);
    files.inject({Call::Write, 1, fault.error, fault.keep});
    RunError error = errorOf([&] { channels.get(2).printText(std::string(600, 'x')); });
    EXPECT_EQ(error.code(), fault.code) << fault.name;
    // In the row that keeps 100 bytes, those bytes had reached the file, so the append must have
    // cut them off again.
    EXPECT_EQ(files.read("story.dat"), "\"Bo\",\"one\"\r\n") << fault.name;
    EXPECT_FALSE(files.locked("story.dat")) << fault.name;
    // The same channel appends again without being reopened, so a failed piece must leave it
    // usable.
    channels.get(2).printText("\"Cy\",\"two\"\r\n");
    channels.close(2);
    EXPECT_EQ(files.read("story.dat"), "\"Bo\",\"one\"\r\n\"Cy\",\"two\"\r\n") << fault.name;
  }
}

TEST_F(DiskChannelFaultTest, AnAppendAfterAFailedReopenFindsTheFileAgain) {
  files.write("story.dat", "\"Bo\",\"old\"\r\n");
  channels.open(2, "story.dat", ChannelMode::Append);
  // Another door puts a new story in the old one's place, and this door
  // cannot open it at its next append.
  files.write("story.new", "\"Sysop\",\"new\"\r\n");
  ASSERT_FALSE(files.rename("story.new", "story.dat"));
  files.inject({Call::Open, 1, EMFILE});
  // A Failure tests true when it holds an error, so this append is expected to fail and the next
  // one to succeed. appendWhole is used because it returns the error where printText would raise
  // it.
  EXPECT_TRUE(channels.disk(2).appendWhole("\"Ann\",\"lost\"\r\n"));
  EXPECT_FALSE(channels.disk(2).appendWhole("\"Ann\",\"kept\"\r\n"));
  channels.close(2);
  EXPECT_EQ(files.read("story.dat"), "\"Sysop\",\"new\"\r\n\"Ann\",\"kept\"\r\n");
  // Neither the replaced file nor the failed open may leave a handle behind.
  EXPECT_EQ(files.openFiles(), 0);
}

TEST_F(DiskChannelFaultTest, AFailingWriteOutAtTheCloseIsRaisedAndTheChannelIsClosed) {
  for (const WriteFault& fault : kWriteFaults) {
    files.write("out.dat", "old");
    channels.open(4, "out.dat", ChannelMode::Output);
    channels.get(4).printText("new");
    files.inject({Call::Write, 1, fault.error, fault.keep});
    RunError error = errorOf([&] { channels.close(4); });
    EXPECT_EQ(error.code(), fault.code) << fault.name;
    EXPECT_FALSE(isOpen(4)) << fault.name;
    EXPECT_EQ(files.openFiles(), 0) << fault.name;
  }
}

TEST_F(DiskChannelFaultTest, AFailingCloseIsRaisedEvenWhenNothingWasLeftToWrite) {
  files.write("in.dat", "\"a\",\"b\"\r\n");
  channels.open(2, "in.dat", ChannelMode::Input);
  files.inject({Call::Close, 1, EIO});
  EXPECT_EQ(errorOf([&] { channels.close(2); }).code(), ErrorCode::DeviceIoError);
  EXPECT_FALSE(isOpen(2));

  channels.open(2, "app.dat", ChannelMode::Append);
  channels.get(2).printText("kept");
  files.inject({Call::Close, 1, EIO});
  std::vector<RunError> failures = channels.closeAll();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].code(), ErrorCode::DeviceIoError);
  EXPECT_EQ(files.read("app.dat"), "kept");  // written at the append, before the close
}

TEST_F(DiskChannelFaultTest, AFailingReadIsRaisedWhereTheDataIsRead) {
  files.write("in.dat", "\"a\",\"b\"\r\n");
  channels.open(2, "in.dat", ChannelMode::Input);
  // Opening an input channel reads no data, so the fault strikes when readField asks for the first
  // block.
  files.inject({Call::Read, 1, EIO});
  EXPECT_EQ(errorOf([&] { channels.get(2).readField(); }).code(), ErrorCode::DeviceIoError);
}

}  // namespace
}  // namespace yarnspin
