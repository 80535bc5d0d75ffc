/*
 * Checks both ways of swapping a file in whole, the FileReplacement object and the replaceFileWith
 * function, in a scratch directory. Each test starts with a single story.ttl, then compares its
 * content and the directory's full set of names, so that a leftover temporary file fails a test as
 * surely as wrong content does.
 */
#include "host/file_replacement.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "testing/scratch_directory.h"

namespace yarnspin {
namespace {

namespace fs = std::filesystem;

class FileReplacementTest : public ::testing::Test, protected test_support::ScratchDirectory {
 protected:
  void SetUp() override { write("story.ttl", "Old Title\r\n"); }
};

TEST_F(FileReplacementTest, AnUncommittedReplacementLeavesTheTargetAndNoFileBehind) {
  {
    // The inner scope ends without a commit, so the destructor has already run when the checks
    // after it look at the directory.
    FileReplacement replacement(path("story.ttl"));
    ASSERT_FALSE(replacement.create());
    ASSERT_EQ(::write(replacement.fd(), "Half", 4), 4);
    EXPECT_EQ(names().size(), 2u);  // the new file stands beside the target
  }
  EXPECT_EQ(read("story.ttl"), "Old Title\r\n");
  EXPECT_EQ(names(), std::set<std::string>{"story.ttl"});
}

TEST_F(FileReplacementTest, ACommittedReplacementTakesTheTargetsPlace) {
  FileReplacement replacement(path("story.ttl"));
  ASSERT_FALSE(replacement.create());
  ASSERT_EQ(::write(replacement.fd(), "New Title\r\n", 11), 11);
  EXPECT_EQ(read("story.ttl"), "Old Title\r\n");
  ASSERT_FALSE(replacement.commit());
  EXPECT_EQ(read("story.ttl"), "New Title\r\n");
  EXPECT_EQ(names(), std::set<std::string>{"story.ttl"});
}

TEST_F(FileReplacementTest, AFinishedFileIsRenamedOverTheTarget) {
  write("story.ttl.new", "New Title\r\n");
  replaceFileWith(path("story.ttl.new"), path("story.ttl"));
  EXPECT_EQ(read("story.ttl"), "New Title\r\n");
  EXPECT_EQ(names(), std::set<std::string>{"story.ttl"});
  // The first call renamed the source away, so this one finds no source and must leave the target
  // alone.
  EXPECT_THROW(replaceFileWith(path("story.ttl.new"), path("story.ttl")), RunError);
  EXPECT_EQ(read("story.ttl"), "New Title\r\n");
}

}  // namespace
}  // namespace yarnspin
