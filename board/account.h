// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <string>

#include "base/result.h"

namespace yarnspin {

// A user account of the system, as getpwnam gives it.
struct Account {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;  // the account's own group
};

// The account called `name`. Fails with "Illegal function call" whose reason
// says that there is none.
Result<Account> accountNamed(const std::string& name);

// The account that runs this process (its effective user); named by its
// number when the system knows no name for it.
Account runningAccount();

// Makes this process `account` for good: its supplementary groups
// (initgroups), then its group, then its user, in that order, and then checks
// that the user, group and groups are those and that root's cannot be had
// back. Needs root. Returns the failure of the first step that fails.
Result<void> becomeAccount(const Account& account);

}  // namespace yarnspin
