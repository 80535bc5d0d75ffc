// SPDX-License-Identifier: MIT
// yarnspin-board: makes a board for the door (new) and checks one as the
// door's account would find it (check), from the door's own pieces.
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/system_errors.h"
#include "board/account.h"
#include "board/board_check.h"
#include "board/board_command.h"
#include "board/first_field.h"
#include "board/new_board.h"
#include "board/password_entry.h"
#include "board/posix_probe.h"
#include "host/posix_file_system.h"
#include "host/write_all.h"
#include "yarnspin_version.h"

namespace {

using namespace yarnspin;

// Kept apart from status 1, which is for a board that could not be made or a check that found a
// problem or did not finish.
constexpr int kUsageStatus = 2;

// An unset variable and an empty one look the same to the caller, as constructing a string from a
// null pointer is not allowed.
std::string environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Messages go to standard error as one whole line, so that standard output holds just the reports,
// the help and the version.
void say(std::string_view text) {
  writeAll(STDERR_FILENO, "yarnspin-board: " + std::string(text) + "\n");
}

// `path` from the root: as the system resolves it when it exists, else as
// given after the working directory.
std::string fullPathOf(const std::string& path) {
  // With a null second argument realpath allocates its answer, so the bytes are copied into a
  // string before the buffer is freed.
  if (char* resolved = ::realpath(path.c_str(), nullptr)) {
    std::string full = resolved;
    ::free(resolved);
    return full;
  }
  // A path that does not resolve is joined but not tidied: "boards/new" in /home/bbs becomes
  // "/home/bbs/boards/new", and a ".." or a link in it stays as written.
  if (path.starts_with('/')) return path;
  char buffer[4096];
  if (::getcwd(buffer, sizeof buffer) == nullptr) return path;
  return std::string(buffer) + "/" + path;
}

// A group without an entry in the group database is shown by its number.
std::string groupName(gid_t gid) {
  if (const group* entry = ::getgrgid(gid)) return entry->gr_name;
  return std::to_string(gid);
}

// At least four digits with leading zeros, so 0600 shows as "0600" and not "600". The buffer has
// room for seven digits and the ending zero byte.
std::string octal(std::uint32_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", unsigned(mode));
  return text;
}

// The account that --owner or --as names; root alone may name another
// than its own. Nothing after a usage error, which it has told.
std::optional<Account> namedAccount(const std::string& name, std::string_view option,
                                    std::string_view needsRootFor) {
  Result<Account> account = accountNamed(name);
  if (!account) {
    say(std::string(option) + " " + name + ": " + account.failure().detail().reason);
    return std::nullopt;
  }
  Account running = runningAccount();
  // The user ids are compared, not the names, so an account may name itself without being root.
  if (running.uid != 0 && account->uid != running.uid) {
    say(std::string(option) + " " + name + " needs root, " + std::string(needsRootFor) +
        " (this runs as " + running.name + ")");
    return std::nullopt;
  }
  return *account;
}

// The owner, the title, the room for the board and the password are settled in that order before
// makeBoard writes anything, so a refusal at one of these steps leaves the disk as it was.
int runNew(const BoardCommand& command) {
  std::optional<Account> owner;
  if (!command.owner.empty()) {
    owner = namedAccount(command.owner, "--owner", "which gives the board to another account");
    if (!owner) return kUsageStatus;
  }
  const std::string title = command.title.empty() ? std::string(kDefaultTitle) : command.title;
  Result<FirstFieldLine> titleLine = firstFieldLine(title);
  if (!titleLine) {
    say("the title cannot be stored in story.ttl: " + titleLine.failure().detail().reason +
        "; nothing was made");
    return 1;
  }
  // Asked before the password, so that nobody types one for a directory that will be refused.
  // makeBoard asks again, as the directory may change while the prompt waits.
  if (Result<void> room = requireRoomForBoard(command.directory); !room) {
    say(room.failure().account() + "; nothing was made");
    return 1;
  }
  Result<std::string> password = readSysopPassword(STDIN_FILENO, STDERR_FILENO);
  if (!password) {
    say(password.failure().detail().reason + "; nothing was made");
    return 1;
  }
  Result<FirstFieldLine> passwordLine = firstFieldLine(*password);
  if (!passwordLine) {
    say("the password cannot be stored in reginfo.txt: " + passwordLine.failure().detail().reason +
        "; nothing was made");
    return 1;
  }
  // The lines already carry their CR LF and any quotes, and makeBoard writes them byte for byte.
  // The plain password must not be passed here in place of its line.
  NewBoard board{command.directory, owner, passwordLine->line, titleLine->line};
  if (Result<void> made = makeBoard(board); !made) {
    say(made.failure().account() + "; nothing was made");
    return 1;
  }

  // Resolved only after makeBoard, when the directory exists and realpath can give its absolute
  // path.
  const std::string dir = fullPathOf(command.directory);
  const Account account = owner ? *owner : runningAccount();
  // Without --owner the program cannot know which account will run the door, so the suggested
  // command shows the placeholder USER, explained beside it.
  const std::string checkAs = owner ? owner->name : "USER";
  std::string report = "yarnspin-board: made the board " + dir + ", owned by " + account.name +
                       ":" + groupName(account.gid) + "\n";
  auto row = [&report](std::string_view name, std::uint32_t mode, std::string_view what) {
    std::string shown(name);
    // Names are padded to 13 columns so that the modes line up: "story.ttl" gets four spaces. The
    // maximum keeps a longer name from being cut by resize.
    shown.resize(std::max<std::size_t>(shown.size(), 13), ' ');
    report += "  " + shown + " " + octal(mode) + "  " + std::string(what) + "\n";
  };
  row(".", kBoardDirectoryMode, "the door's directory: the door runs here");
  row("reginfo.txt", kPasswordFileMode, "the sysop password, for C at the main menu");
  row("story.ttl", kBoardFileMode, "the title: " + title);
  row("story.vir", kBoardFileMode, "what a story reset starts the story from: empty");
  row("story.dat", kBoardFileMode, "the story: empty until a caller stores a line");
  if (passwordLine->quoted) {
    report +=
        "The password needs double quotes in reginfo.txt: type it between them at the "
        "door's password prompt too.\n";
  }
  report +=
      "Next:\n"
      "  yarnspin-board check " +
      dir + " --as " + checkAs + (owner ? "" : "   (USER: the account the BBS runs doors as)") +
      "\n"
      "  have the BBS start the door in " +
      dir +
      ": the recipe for each host is in docs/hosts.md\n"
      "  (share/doc/yarnspin/docs/ where Yarnspin is installed) and yarnspin(1)\n"
      "  the door logs to " +
      dir +
      "/yarnspin.log, or to the system log when it\n"
      "  cannot write there (journalctl -t yarnspin)\n";
  writeAll(STDOUT_FILENO, report);
  return 0;
}

// The check's points and its summary on standard output, in one write; the
// exit status.
int reportCheck(const CheckRequest& request) {
  PosixFileSystem files;
  PosixBoardProbe probe(request.directory);
  std::vector<CheckPoint> points = checkBoard(files, probe, request);
  CheckPoint summary = summaryOf(points, request.account);
  std::string report;
  for (const CheckPoint& point : points) report += point.line();
  report += summary.line();
  writeAll(STDOUT_FILENO, report);
  // Only a summary with the verdict Problem makes the status 1; any other verdict counts as
  // success.
  return summary.verdict == Verdict::Problem ? 1 : 0;
}

int runCheck(const BoardCommand& command) {
  Account account = runningAccount();
  if (!command.account.empty()) {
    std::optional<Account> named =
        namedAccount(command.account, "--as", "which checks as another account");
    if (!named) return kUsageStatus;
    account = *named;
  }
  CheckRequest request;
  // Both paths are made absolute here because PosixBoardProbe::enterBoard changes the working
  // directory, after which a relative path would name another place.
  request.directory = fullPathOf(command.directory);
  request.account = {account.name, account.uid};
  if (!command.dropFile.empty()) request.dropFile = fullPathOf(command.dropFile);
  request.comDevices = {environmentValue("YARNSPIN_COM1"), environmentValue("YARNSPIN_COM2")};
  // No change of account is needed when the user ids match, so the check runs in this process,
  // also when root checks as root.
  if (account.uid == runningAccount().uid) return reportCheck(request);

  // Root checks as the account in a child that has become it for good.
  pid_t child = ::fork();
  if (child < 0) {
    say("cannot start the check as " + account.name + ": " +
        errorFromErrno(errno, IoStep::StartProgram, {}).detail().reason);
    return 1;
  }
  // The child leaves through _exit on both ways out, so that it runs none of the exit handlers and
  // flushes none of the stdio buffers it has copied from the parent.
  if (child == 0) {
    if (Result<void> become = becomeAccount(account); !become) {
      // The failure takes the form of a check point on standard output, where the reader expects
      // the check's result, and status 1 reaches the parent as for any other problem.
      CheckPoint point{Verdict::Problem,
                       "account",
                       "cannot check as " + account.name + ": " + become.failure().account(),
                       {}};
      writeAll(STDOUT_FILENO, point.line());
      ::_exit(1);
    }
    ::_exit(reportCheck(request));
  }
  int status = 0;
  // A signal handled during the wait makes waitpid fail with EINTR while the child still runs, so
  // only other errors give up.
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      say("the check as " + account.name + " could not be waited for");
      return 1;
    }
  }
  // The child's own status is passed on, so a check through a child ends with the same 0 or 1 as
  // one made directly.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Without WUNTRACED or WCONTINUED, a child that did not exit was ended by a signal, so WTERMSIG
  // applies here.
  say("the check as " + account.name + " ended with signal " + std::to_string(WTERMSIG(status)));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);  // a closed output is reported by write
  std::vector<std::string> arguments(argv + 1, argv + argc);
  Result<BoardCommand> parsed = parseBoardCommand(arguments);
  // After a command line that does not parse, the usage text follows the reason on standard error;
  // asked for as help, it goes to standard output with status 0.
  if (!parsed) {
    writeAll(STDERR_FILENO, parsed.failure().detail().reason + "\n" + boardUsageText());
    return kUsageStatus;
  }
  switch (parsed->request) {
    case BoardCommand::Request::Help:
      writeAll(STDOUT_FILENO, boardUsageText());
      return 0;
    case BoardCommand::Request::Version:
      writeAll(STDOUT_FILENO, boardVersionText(kVersion));
      return 0;
    case BoardCommand::Request::New:
      return runNew(*parsed);
    case BoardCommand::Request::Check:
      return runCheck(*parsed);
  }
  // Reached only if the request holds a value that no case above handles.
  return kUsageStatus;
}
