// SPDX-License-Identifier: MIT
// yarnspin-board and the door run as a sysop and a BBS would run them: the
// tool with its standard streams on pipes, the door as the board's account
// with the caller on a socket pair; either as another account than the
// test's when the test runs as root.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/unique_fd.h"

namespace yarnspin::testing {

using namespace std::chrono_literals;

// A directory that every account may enter and look into (0755), removed
// with everything in it when this goes.
class OpenScratch {
 public:
  OpenScratch();
  OpenScratch(const OpenScratch&) = delete;
  OpenScratch& operator=(const OpenScratch&) = delete;
  ~OpenScratch();

  const std::string& dir() const { return dir_; }
  std::string path(std::string_view name) const;
  // Writes `bytes` to the file `name` in the scratch directory, readable by all.
  void write(std::string_view name, std::string_view bytes) const;
  // The names in the scratch directory, sorted.
  std::vector<std::string> names() const;

 private:
  std::string dir_;
};

// An account of the system to run a program as.
struct SystemAccount {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
};
// The account `name`, when the system has it.
std::optional<SystemAccount> systemAccount(const std::string& name);

// The reason a test that gives files to another account, or runs as one,
// skips when the test does not run as root.
inline constexpr std::string_view kNeedsRoot =
    "needs root: it gives the board to another account and runs as that account";

struct ToolOptions {
  std::string input = {};    // standard input's bytes (then its end)
  std::string workDir = {};  // empty: the test's own
  // The account the tool runs as (the test must be root); none: the test's.
  std::optional<SystemAccount> as = std::nullopt;
  // A program and its arguments that run the tool (strace with a fault to
  // inject); the tool's path and arguments follow.
  std::vector<std::string> runner = {};
  std::map<std::string, std::string> environment = {};  // added to the test's
};

struct ToolRun {
  int status = -1;  // the exit status; -1 for a tool killed by a signal
  int signal = 0;   // the signal that killed it
  std::string out;
  std::string err;
};

// Runs the built yarnspin-board with `arguments`; fails the test when it
// does not end within 30 s.
ToolRun runBoardTool(const std::vector<std::string>& arguments, const ToolOptions& options = {});

// Where strace is, on the search path; empty when it is not installed.
std::string stracePath();

// The built door in host mode, run as `account` in `dir` with `arguments`:
// its standard input and output are one end of a socket pair whose other
// end the test holds as the caller; its standard error goes nowhere.
class DoorAsAccount {
 public:
  DoorAsAccount(const SystemAccount& account, const std::string& dir,
                const std::vector<std::string>& arguments);
  DoorAsAccount(const DoorAsAccount&) = delete;
  DoorAsAccount& operator=(const DoorAsAccount&) = delete;
  ~DoorAsAccount();  // kills the door if it still runs

  void send(std::string_view bytes);
  // What came since the last read up to and including the first `marker`;
  // fails the test (and returns what came) when it has not come in `timeout`.
  std::string readUntil(std::string_view marker, std::chrono::milliseconds timeout = 10s);
  // The door's exit status; -1 (the test failed) when it has not exited in
  // `timeout` or died of a signal.
  int waitExit(std::chrono::milliseconds timeout = 10s);

 private:
  pid_t pid_ = -1;
  UniqueFd pidfd_;
  UniqueFd caller_;
  std::string unread_;
  std::optional<int> status_;
};

}  // namespace yarnspin::testing
