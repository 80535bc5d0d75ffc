// SPDX-License-Identifier: MIT
#include "board/account.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/system_errors.h"

namespace yarnspin {
namespace {

// getpwnam_r's and getpwuid_r's buffer.
constexpr std::size_t kEntryBuffer = 16 * 1024;

// Takes errno's value as an argument, so the caller reads it straight after the failing call,
// before the strings built here could change it.
RunError failedStep(int err, const Account& account, std::string_view step) {
  return errorFromErrno(err, IoStep::ProcessLimit,
                        {"account " + account.name, std::string(step), {}});
}

RunError notBecome(const Account& account, std::string_view what) {
  return RunError(ErrorCode::PermissionDenied,
                  {"account " + account.name, {}, "after the change, " + std::string(what)});
}

// getgrouplist returns a negative value when the list is too short and leaves the number needed in
// count, so the loop grows the vector and asks again. The sort and the removal of duplicates let
// becomeAccount compare this list with processGroups by plain equality, whatever order the system
// gives.
std::vector<gid_t> groupsOf(const Account& account) {
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  while (getgrouplist(account.name.c_str(), account.gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
  }
  groups.resize(static_cast<std::size_t>(count));
  std::sort(groups.begin(), groups.end());
  groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
  return groups;
}

// The first call, with size 0, only asks for the number of groups. A failure gives a negative
// count, which becomes an empty list here rather than a huge size.
std::vector<gid_t> processGroups() {
  int count = getgroups(0, nullptr);
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(count, 0)));
  count = getgroups(count, groups.data());
  groups.resize(static_cast<std::size_t>(std::max(count, 0)));
  std::sort(groups.begin(), groups.end());
  groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
  return groups;
}

}  // namespace

Result<Account> accountNamed(const std::string& name) {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(kEntryBuffer);
  int err = getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
  // A null found with err 0 means that no such account exists. With err set the lookup itself
  // failed, and its reason is added in parentheses.
  if (found == nullptr) {
    std::string reason = "there is no account named '" + name + "'";
    if (err != 0) reason += " (" + errorFromErrno(err, IoStep::Read, {}).detail().reason + ")";
    return RunError(ErrorCode::IllegalFunctionCall, {{}, {}, std::move(reason)});
  }
  // The entry's strings point into buffer, so the name is copied into the Account before buffer
  // goes.
  return Account{entry.pw_name, entry.pw_uid, entry.pw_gid};
}

Account runningAccount() {
  uid_t uid = geteuid();
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(kEntryBuffer);
  getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
  if (found == nullptr) return Account{std::to_string(uid), uid, getegid()};
  return Account{entry.pw_name, entry.pw_uid, entry.pw_gid};
}

Result<void> becomeAccount(const Account& account) {
  if (initgroups(account.name.c_str(), account.gid) != 0) {
    return failedStep(errno, account, "initgroups");
  }
  if (setgid(account.gid) != 0) return failedStep(errno, account, "setgid");
  // The user goes last because initgroups and setgid need root's rights, which this call gives up.
  if (setuid(account.uid) != 0) return failedStep(errno, account, "setuid");
  if (getuid() != account.uid || geteuid() != account.uid) {
    return notBecome(account, "the user is not the account's");
  }
  if (getgid() != account.gid || getegid() != account.gid) {
    return notBecome(account, "the group is not the account's");
  }
  if (processGroups() != groupsOf(account)) {
    return notBecome(account, "the groups are not the account's");
  }
  // Here success is the failure: a process that has given up root must be refused both calls. For
  // uid 0 they would rightly succeed, so the test is left out.
  if (account.uid != 0 && (setuid(0) == 0 || seteuid(0) == 0)) {
    return notBecome(account, "root's user could be had back");
  }
  return {};
}

}  // namespace yarnspin
