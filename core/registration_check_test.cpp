// SPDX-License-Identifier: MIT
#include "core/registration_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "testing/fake_host.h"
#include "testing/memory_file_system.h"

namespace yarnspin {
namespace {

using test_support::MemoryFileSystem;
using test_support::RecordingConsole;

// Checks the registration warning against files in memory, comparing what a recording console was
// shown. The helper builds a new file system and console for each mode, so no case sees another's
// file or text, and a set-up step that fails throws instead of passing for silence.
std::string warningFor(std::uint32_t permissions) {
  MemoryFileSystem files;
  files.write("reginfo.txt", "secret\r\n");
  auto file = files.open("reginfo.txt", OpenMode::ReadWrite).orThrow();
  file->setPermissions(permissions).orThrow();
  file->close().orThrow();
  RecordingConsole console;
  warnOfOpenRegistration(files, console);
  return console.shown;
}

TEST(RegistrationCheckTest, WarnsOnlyWhenGroupOrOthersCanRead) {
  struct Case {
    std::uint32_t permissions;
    bool warned;
  };
  // 0620 and 0602 grant others writing but not reading, so they stay silent; 0640 and 0604 each
  // set just one of the two read bits, proving that either is enough.
  for (Case c : {Case{0600, false}, Case{0400, false}, Case{0620, false}, Case{0602, false},
                 Case{0640, true}, Case{0604, true}, Case{0644, true}, Case{0444, true}}) {
    EXPECT_EQ(!warningFor(c.permissions).empty(), c.warned) << std::oct << c.permissions;
  }
}

TEST(RegistrationCheckTest, TheWarningGivesTheModeAndTheCommandThatMendsIt) {
  // This path comes from a different instance than the helper's, so it matches only while both
  // give the name the same full path.
  const std::string path = MemoryFileSystem().fullPath("reginfo.txt");
  EXPECT_EQ(warningFor(0644),
            "Warning: " + path +
                " (mode 0644) can be read by others than the door's account, and it holds the "
                "sysop password.\r\nMend it with: chmod 600 " +
                path + "\r\n");
}

// Nothing is written here, so the status lookup finds no file and the check returns before it
// reads a mode.
TEST(RegistrationCheckTest, AMissingFileIsLeftToItsOpen) {
  MemoryFileSystem files;
  RecordingConsole console;
  warnOfOpenRegistration(files, console);
  EXPECT_EQ(console.shown, "");
}

}  // namespace
}  // namespace yarnspin
