// SPDX-License-Identifier: MIT
#include "files/file_replacement.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "testing/memory_file_system.h"

namespace yarnspin {
namespace {

using Call = test_support::MemoryFileSystem::Call;

class FileReplacementTest : public ::testing::Test {
 protected:
  void SetUp() override { files_.write("story.ttl", "Old Title\r\n"); }

  Result<void> writeNew(FileReplacement& replacement, std::string_view bytes) {
    return replacement.file().write(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  }

  test_support::MemoryFileSystem files_;
};

TEST_F(FileReplacementTest, AnUncommittedReplacementLeavesTheTargetAndNoFileBehind) {
  {
    FileReplacement replacement(files_, "story.ttl");
    ASSERT_TRUE(replacement.create());
    ASSERT_TRUE(writeNew(replacement, "Half"));
    EXPECT_EQ(files_.names().size(), 2u);  // the new file stands beside the target
  }
  EXPECT_EQ(files_.read("story.ttl"), "Old Title\r\n");
  EXPECT_EQ(files_.names(), std::vector<std::string>{"story.ttl"});
}

TEST_F(FileReplacementTest, ACommittedReplacementTakesTheTargetsPlaceWithItsPermissions) {
  ASSERT_TRUE(files_.open("story.ttl", OpenMode::ReadWrite).orThrow()->setPermissions(0600));
  FileReplacement replacement(files_, "story.ttl");
  ASSERT_TRUE(replacement.create());
  ASSERT_TRUE(writeNew(replacement, "New Title\r\n"));
  EXPECT_EQ(files_.read("story.ttl"), "Old Title\r\n");
  ASSERT_TRUE(replacement.commit());
  EXPECT_EQ(files_.read("story.ttl"), "New Title\r\n");
  EXPECT_EQ(files_.names(), std::vector<std::string>{"story.ttl"});
  EXPECT_EQ(files_.status("story.ttl").orThrow()->permissions, 0600u);
  EXPECT_EQ(files_.openFiles(), 0);
}

// From the moment it is made, the new file is no more readable than the file
// it takes its bits from: a descriptor opened while it was readable would
// stay open, and read everything written into it later.
TEST_F(FileReplacementTest, TheNewFileIsNeverMoreReadableThanItsModel) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> model;  // the target's bits; nothing: no target
    std::uint32_t atCommit;
  };
  for (const Case& c : {Case{"APrivateTarget", 0600, 0600}, Case{"AnOpenTarget", 0644, 0644},
                        Case{"NoTarget", std::nullopt, 0644}}) {
    SCOPED_TRACE(c.name);
    files_.remove("story.ttl").orThrow();
    if (c.model) {
      files_.write("story.ttl", "Old Title\r\n");
      ASSERT_TRUE(
          files_.open("story.ttl", OpenMode::ReadWrite).orThrow()->setPermissions(*c.model));
    }
    std::optional<std::uint32_t> made;  // the new file's bits before anything else is done to it
    files_.before(Call::Lock, 1, [&] {
      for (const std::string& name : files_.names()) {
        if (name.starts_with('.')) made = files_.status(name).orThrow()->permissions;
      }
    });
    FileReplacement replacement(files_, "story.ttl");
    ASSERT_TRUE(replacement.create());
    ASSERT_TRUE(made);
    EXPECT_EQ(*made & ~c.atCommit, 0u) << std::oct << *made;
    ASSERT_TRUE(replacement.commit());
    EXPECT_EQ(files_.status("story.ttl").orThrow()->permissions, c.atCommit);
  }
}

TEST_F(FileReplacementTest, EveryFailingStepLeavesTheTargetAndNoFileBehind) {
  struct Case {
    const char* name;
    test_support::MemoryFileSystem::Fault fault;
    ErrorCode code;
  };
  const Case cases[] = {
      {"NoRoomForTheNewFile", {Call::Open, 1, ENOSPC}, ErrorCode::DiskFull},
      {"SyncFails", {Call::Sync, 1, EIO}, ErrorCode::DeviceFault},
      {"RenameFails", {Call::Rename, 1, EROFS}, ErrorCode::PermissionDenied},
  };
  for (const Case& c : cases) {
    files_.clearFaults();
    files_.inject(c.fault);
    files_.write("story.ttl", "Old Title\r\n");
    FileReplacement replacement(files_, "story.ttl");
    Result<void> replaced = replacement.create();
    if (replaced) replaced = writeNew(replacement, "New Title\r\n");
    if (replaced) replaced = replacement.commit();
    ASSERT_FALSE(replaced) << c.name;
    EXPECT_EQ(replaced.failure().code(), c.code) << c.name;
    EXPECT_EQ(files_.read("story.ttl"), "Old Title\r\n") << c.name;
    EXPECT_EQ(files_.names(), std::vector<std::string>{"story.ttl"}) << c.name;
  }
}

// After the rename the new file stands in the target's place whatever
// follows; a directory sync or a close that fails is told, since a power cut
// may still bring the old file back. A file system that cannot sync a
// directory at all is no failure.
TEST_F(FileReplacementTest, AFailureAfterTheRenameIsToldAndAPowerCutMayUndoTheCommit) {
  struct Case {
    const char* name;
    std::optional<test_support::MemoryFileSystem::Fault> fault;
    std::optional<ErrorCode> code;  // nothing: the commit succeeds
    std::string afterPowerCut;
  };
  const Case cases[] = {
      {"AllGoesWell", std::nullopt, std::nullopt, "New Title\r\n"},
      {"DirectorySyncFails", test_support::MemoryFileSystem::Fault{Call::SyncDirectory, 1, EIO},
       ErrorCode::DeviceFault, "Old Title\r\n"},
      {"DirectorySyncNotSupported",
       test_support::MemoryFileSystem::Fault{Call::SyncDirectory, 1, EINVAL}, std::nullopt,
       "Old Title\r\n"},
      {"DirectorySyncNotSupportedByTheFileSystem",
       test_support::MemoryFileSystem::Fault{Call::SyncDirectory, 1, ENOTSUP}, std::nullopt,
       "Old Title\r\n"},
      {"CloseFails", test_support::MemoryFileSystem::Fault{Call::Close, 1, EIO},
       ErrorCode::DeviceIoError, "New Title\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    files_.clearFaults();
    files_.write("story.ttl", "Old Title\r\n");
    FileReplacement replacement(files_, "story.ttl");
    ASSERT_TRUE(replacement.create());
    ASSERT_TRUE(writeNew(replacement, "New Title\r\n"));
    if (c.fault) files_.inject(*c.fault);
    Result<void> committed = replacement.commit();
    EXPECT_EQ(!committed.ok(), c.code.has_value());
    if (!committed && c.code) {
      EXPECT_EQ(committed.failure().code(), *c.code);
      EXPECT_EQ(committed.failure().detail().systemError, c.fault->error);
    }
    EXPECT_EQ(files_.read("story.ttl"), "New Title\r\n");
    EXPECT_EQ(files_.names(), std::vector<std::string>{"story.ttl"});
    EXPECT_EQ(files_.openFiles(), 0);
    files_.cutPower();
    EXPECT_EQ(files_.read("story.ttl"), c.afterPowerCut);
  }
}

TEST_F(FileReplacementTest, ANameThatIsTakenCostsAnotherTry) {
  // Every hidden name is taken by something planted there once: the next try
  // gets a fresh name, and nothing planted is written.
  files_.inject({Call::Open, 1, EEXIST});
  FileReplacement replacement(files_, "story.ttl");
  ASSERT_TRUE(replacement.create());
  ASSERT_TRUE(writeNew(replacement, "New\r\n"));
  ASSERT_TRUE(replacement.commit());
  EXPECT_EQ(files_.read("story.ttl"), "New\r\n");
  EXPECT_EQ(files_.calls(Call::Open), 2);
}

}  // namespace
}  // namespace yarnspin
