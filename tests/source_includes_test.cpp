// SPDX-License-Identifier: MIT
// The sources' includes: each layer compiles against a view of the tree that
// holds only the layers below it, and a quoted include is first looked up
// beside the file that names it. An include that climbs out of its own
// directory ("../host/x.h") or names an absolute path would reach past the
// view, so none may.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace yarnspin::testing {
namespace {

namespace fs = std::filesystem;

bool isSource(const fs::path& path) {
  std::string extension = path.extension().string();
  return extension == ".h" || extension == ".cpp" || extension == ".in";
}

// Build directories, the repository's own and hidden ones hold no sources.
bool isSkipped(const fs::path& directory) {
  std::string name = directory.filename().string();
  return name.starts_with("build") || name.starts_with(".");
}

// "FILE:LINE: LINE" for every include in the tree under `root` whose path
// goes up a directory or starts at the root.
std::vector<std::string> includesPastTheViews(const fs::path& root) {
  static const std::regex include(R"(^\s*#\s*include\s*["<]([^">]*)[">])");
  std::vector<std::string> found;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->is_directory() && isSkipped(it->path())) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file() || !isSource(it->path())) continue;
    std::ifstream file(it->path());
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
      std::smatch match;
      if (!std::regex_search(line, match, include)) continue;
      std::string path = match[1];
      bool climbs = path == ".." || path.starts_with("../") || path.find("/../") != std::string::npos;
      if (climbs || path.starts_with("/")) {
        found.push_back(fs::relative(it->path(), root).string() + ":" + std::to_string(number) +
                        ": " + line);
      }
    }
  }
  return found;
}

TEST(SourceIncludes, NoIncludeReachesPastItsLayersView) {
  fs::path root = YARNSPIN_SOURCE_DIR;
  ASSERT_TRUE(fs::is_directory(root / "base")) << root;
  std::vector<std::string> found = includesPastTheViews(root);
  std::string list;
  for (const std::string& place : found) list += "\n  " + place;
  EXPECT_TRUE(found.empty()) << "includes that bypass the layer views (name the file from the "
                                "top of the tree, \"host/x.h\"):"
                             << list;
}

TEST(SourceIncludes, FindsAnIncludeThatClimbsOrStartsAtTheRoot) {
  fs::path root = fs::temp_directory_path() / ("yarnspin-includes-" + std::to_string(::getpid()));
  fs::create_directories(root / "core");
  fs::create_directories(root / "build" / "core");
  std::ofstream(root / "core" / "a.cpp") << "#include \"core/fine.h\"\n"
                                            "#include \"../host/x.h\"\n";
  std::ofstream(root / "core" / "b.h") << "#include </usr/include/y.h>\n"
                                          "#include \"core/nested/../z.h\"\n";
  std::ofstream(root / "build" / "core" / "c.cpp") << "#include \"../host/x.h\"\n";
  std::vector<std::string> found = includesPastTheViews(root);
  std::sort(found.begin(), found.end());
  fs::remove_all(root);
  EXPECT_EQ(found, (std::vector<std::string>{"core/a.cpp:2: #include \"../host/x.h\"",
                                             "core/b.h:1: #include </usr/include/y.h>",
                                             "core/b.h:2: #include \"core/nested/../z.h\""}));
}

}  // namespace
}  // namespace yarnspin::testing
