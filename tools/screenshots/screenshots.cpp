// SPDX-License-Identifier: MIT
// yarnspin-screenshots: plays a caller through the door's screens on the
// sample board and writes what the caller's terminal shows as SVG pictures
// (docs/*.svg), or checks that the pictures there are still what it shows.
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tools/screenshots/door_session.h"
#include "tools/screenshots/svg_picture.h"

// Makes a fresh board with a script, plays a fixed sequence of keys through a DoorSession and
// copies the screen at five points, then writes each copy as SVG or compares it byte for byte with
// the file on disk. run joins these steps: the door has exited with status 0 before a picture is
// written or compared. takePictures ends its session before it returns, so the scratch directory
// outlives the door. Errors travel as exceptions to main, which gives exit status 1, as for a
// picture that differs.
extern char** environ;

namespace yarnspin::screenshots {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUsage =
    "Usage: yarnspin-screenshots [--check] DOOR DEMO_BOARD_SCRIPT DIRECTORY\n"
    "Runs the door DOOR on a board that DEMO_BOARD_SCRIPT makes, plays a caller\n"
    "through the title screen, a story page, the line entry, the sysop menu and\n"
    "the sysop's listing, and writes each screen as an SVG picture into\n"
    "DIRECTORY. With --check, compares the pictures already in DIRECTORY with\n"
    "the screens instead, and exits 1 when one differs or is missing.\n";

constexpr std::string_view kChoicePrompt = "Enter Choice\n\r";
constexpr std::string_view kPause = "Hit any key to continue.\r";
// What the caller is typing when the line entry is taken.
constexpr std::string_view kTypedLine = "A light still burns at the top of the stairs";

struct Picture {
  std::string file;
  std::string title;
  Grid grid;
};

// A new directory under $TMPDIR, removed with everything in it at the end.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise the directory would be made under the root.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/yarnspin-screens-XXXXXX";
    // mkdtemp replaces the six X's in the string's own buffer, so afterwards pattern holds the
    // real name.
    if (!::mkdtemp(pattern.data())) {
      throw std::system_error(errno, std::generic_category(), "cannot make " + pattern);
    }
    path_ = pattern;
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  ~ScratchDirectory() {
    // With an error_code remove_all reports failure without a filesystem_error, which would end
    // the program if it left this destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void makeBoard(const std::string& script, const fs::path& board) {
  // argv needs writable char pointers, so it points into local copies that must live until the
  // child is spawned.
  std::string program = script;
  std::string target = board.string();
  char* argv[] = {program.data(), target.data(), nullptr};
  pid_t pid = 0;
  // posix_spawn returns the error number itself, and it does not search PATH, so the script must
  // be given as a path.
  if (int error = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ)) {
    throw std::system_error(error, std::generic_category(), "cannot run " + script);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(script + " could not make the board");
  }
}

// A file that cannot be opened gives an empty string, not an exception.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The board's sysop password: the first field of reginfo.txt.
std::string sysopPassword(const fs::path& board) {
  std::string first = readFile(board / "reginfo.txt");
  first = first.substr(0, first.find_first_of(",\r\n"));
  // For example, "secret",1 has been cut at the comma to 8 characters, and substr(1, 6) leaves
  // secret. The size test keeps a lone quote from counting as both ends.
  if (first.size() >= 2 && first.front() == '"' && first.back() == '"') {
    first = first.substr(1, first.size() - 2);
  }
  return first;
}

// One visit to the door, taking a picture at each screen that the README shows.
std::vector<Picture> takePictures(const std::string& door, const fs::path& board) {
  std::vector<Picture> pictures;
  DoorSession caller(door, board.string());
  // grid() returns a copy, so later output does not alter a picture already taken. Call this after
  // the waitFor that brings the screen up to date.
  auto take = [&](std::string file, std::string title) {
    pictures.push_back({std::move(file), std::move(title), caller.screen().grid()});
  };

  caller.waitFor(kChoicePrompt);
  take("title-screen.svg", "Yarnspin: the title screen");

  caller.type("A");
  caller.waitFor(kPause);
  take("story-page.svg", "Yarnspin: a page of the story");
  caller.type(" ");
  caller.waitFor(kChoicePrompt);

  caller.type("B");
  caller.waitFor(std::string(75, '*') + "\n\r");
  caller.type(kTypedLine);
  // Waits for the door's echo, since typed keys reach the screen only when the door sends them
  // back.
  caller.waitFor(kTypedLine);
  take("line-entry.svg", "Yarnspin: the line entry, with a line being typed");
  // Stored, so that the listing shows it with the caller's name.
  caller.type("\r");
  // The earlier row of 75 asterisks was consumed with its marker, so this wait needs a new one,
  // sent after the line was entered.
  caller.waitFor(std::string(75, '*') + "\n\r");
  caller.type("*");
  caller.waitFor(kChoicePrompt);

  caller.type("C");
  caller.waitFor("Enter Password to Continue");
  caller.type(sysopPassword(board) + "\r");
  caller.waitFor(kChoicePrompt);
  take("sysop-menu.svg", "Yarnspin: the sysop menu");

  caller.type("A");
  caller.waitFor(kPause);
  take("listing.svg", "Yarnspin: the sysop's listing with the writers' names");
  caller.type(" ");
  caller.waitFor(kChoicePrompt);
  // The first D leaves the sysop menu for another choice prompt; the second ends the door.
  caller.type("D");
  caller.waitFor(kChoicePrompt);
  caller.type("D");
  if (int status = caller.waitForExit(); status != 0) {
    throw std::runtime_error("the door exited with status " + std::to_string(status));
  }
  return pictures;
}

int run(bool check, const std::string& door, const std::string& boardScript,
        const fs::path& directory) {
  ScratchDirectory scratch;
  fs::path board = scratch.path() / "board";
  makeBoard(boardScript, board);
  // An absolute path names the same program whatever directory the door is started in.
  std::vector<Picture> pictures = takePictures(fs::absolute(door).string(), board);

  int differing = 0;
  for (const Picture& picture : pictures) {
    fs::path path = directory / picture.file;
    std::string svg = svgPicture(picture.grid, picture.title);
    if (check) {
      // Existence is tested apart because readFile cannot tell a missing file from an empty one.
      // The loop goes on after a mismatch, so one run reports all the pictures that differ.
      if (!fs::exists(path) || readFile(path) != svg) {
        std::fprintf(stderr, "%s is not what the door shows now:\n%s", path.c_str(),
                     gridText(picture.grid).c_str());
        ++differing;
      }
      continue;
    }
    fs::create_directories(directory);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << svg;
    // A failed open or write leaves the stream in a failed state that shows here; without the
    // flush, an error in the last buffered bytes would pass unnoticed in the destructor.
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
    std::printf("wrote %s\n", path.c_str());
  }
  if (differing > 0) {
    std::fprintf(stderr, "%d picture(s) out of date: run make screenshots\n", differing);
    return 1;
  }
  if (check) std::printf("%zu pictures in %s match the door\n", pictures.size(), directory.c_str());
  return 0;
}

}  // namespace
}  // namespace yarnspin::screenshots

int main(int argc, char** argv) {
  using namespace yarnspin::screenshots;
  std::vector<std::string> arguments(argv + 1, argv + argc);
  // The option is recognised only in first place; elsewhere it counts as one of the three
  // positional arguments.
  bool check = !arguments.empty() && arguments.front() == "--check";
  if (check) arguments.erase(arguments.begin());
  if (arguments.size() == 1 && arguments.front() == "--help") {
    // fputs needs a terminating null, which data() has here because kUsage views a whole string
    // literal.
    std::fputs(kUsage.data(), stdout);
    return 0;
  }
  if (arguments.size() != 3) {
    std::fputs(kUsage.data(), stderr);
    // Status 2 sets wrong usage apart from the 1 of a failed run or a differing picture.
    return 2;
  }
  try {
    return run(check, arguments[0], arguments[1], arguments[2]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "yarnspin-screenshots: %s\n", error.what());
    return 1;
  }
}
