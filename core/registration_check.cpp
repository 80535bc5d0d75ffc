// SPDX-License-Identifier: MIT
#include "core/registration_check.h"

#include <cstdio>
#include <string>

#include "core/start_up_files.h"

namespace yarnspin {

// Looks up the registration file's status and, if its mode lets group or others read it, shows the
// console a warning.
void warnOfOpenRegistration(FileSystem& files, Console& console) {
  const std::string name(kRegistrationFile);
  Result<std::optional<FileStatus>> status = files.status(name);
  // The tests run in this order because each needs the one before. Write bits don't count: 0620 &
  // 0044 is 0, 0640 & 0044 is 0040.
  if (!status.ok() || !status.value() || (status.value()->permissions & 0044) == 0) return;
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", unsigned(status.value()->permissions & 07777));
  const std::string path = files.fullPath(name);
  console.show("Warning: " + path + " (mode " + mode +
               ") can be read by others than the door's account, and it holds the sysop "
               "password.\r\nMend it with: chmod 600 " +
               path + "\r\n");
}

}  // namespace yarnspin
