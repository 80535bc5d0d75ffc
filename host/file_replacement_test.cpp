#include "host/file_replacement.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace yarnspin {
namespace {

namespace fs = std::filesystem;

class FileReplacementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "yarnspin-replace-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    std::ofstream(path("story.ttl"), std::ios::binary) << "Old Title\r\n";
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::string read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  std::set<std::string> names() const {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      found.insert(entry.path().filename().string());
    }
    return found;
  }

  std::string dir_;
};

TEST_F(FileReplacementTest, AnUncommittedReplacementLeavesTheTargetAndNoFileBehind) {
  {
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
  std::ofstream(path("story.ttl.new"), std::ios::binary) << "New Title\r\n";
  replaceFileWith(path("story.ttl.new"), path("story.ttl"));
  EXPECT_EQ(read("story.ttl"), "New Title\r\n");
  EXPECT_EQ(names(), std::set<std::string>{"story.ttl"});
  EXPECT_THROW(replaceFileWith(path("story.ttl.new"), path("story.ttl")), RunError);
  EXPECT_EQ(read("story.ttl"), "New Title\r\n");
}

}  // namespace
}  // namespace yarnspin
