// SPDX-License-Identifier: MIT
// The door's entry point: the BBS starts it in the door's working directory.
// Here, and only here, the host's implementations are wired to the door.
//
//   yarnspin                     the classic start-up: sysfil.loc, door.sys,
//                                COM1 or COM2, the console on standard output
//   yarnspin [OPTIONS] DROPFILE  host mode, for a BBS of today (see --help)
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/command_line.h"
#include "core/door.h"
#include "core/run_loop.h"
#include "host/break_signal.h"
#include "host/call_end_signal.h"
#include "host/command_interpreter.h"
#include "host/console.h"
#include "host/line_factory.h"
#include "host/posix_file_system.h"
#include "host/process_setup.h"
#include "host/steady_clock.h"
#include "host/stream_port.h"
#include "host/syslog_writer.h"
#include "host/unique_fd.h"
#include "host/write_all.h"
#include "yarnspin_version.h"

namespace {

using namespace yarnspin;

constexpr const char* kLogFile = "yarnspin.log";
constexpr const char* kSyslogName = "syslog";

std::string environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

ComDevices comDevices() {
  return {environmentValue("YARNSPIN_COM1"), environmentValue("YARNSPIN_COM2")};
}

// The end of the call for the waits away from the caller's line (a lock):
// told by the host's signals while it lives, and by the line.
class CallEndOfRun {
 public:
  explicit CallEndOfRun(BreakSignal& breaks) : ends_(breaks) { BreakSignal::tell(&ends_); }
  ~CallEndOfRun() { BreakSignal::tell(nullptr); }
  CallEndSignal& ends() { return ends_; }

 private:
  CallEndSignal ends_;
};

int runClassic(Result<void> setUp) {
  BreakSignal& breaks = BreakSignal::install();
  CallEndOfRun callEnd(breaks);
  PosixFileSystem files(&callEnd.ends());
  TerminalConsole console;
  SteadyClock clock;
  HostCommandRunner commands(files, console, environmentValue("COMSPEC"), {}, &callEnd.ends());
  HostLineOpener lines(clock, breaks, {}, &callEnd.ends());
  Door door(Host{files, console, breaks, commands, clock, lines, comDevices()});
  door.setUp = std::move(setUp);
  return runDoor(door);
}

int runForHost(const CommandLine& options, std::vector<int> inherited, Result<void> setUp) {
  BreakSignal& breaks = BreakSignal::install();
  CallEndOfRun callEnd(breaks);
  // The console's lines go to the log: the caller's stream carries nothing
  // but the door's screens. "-" is standard error, "syslog" the system log.
  // A log file that cannot be opened sends them to the system log, never to
  // standard error, which may be the caller's line.
  std::optional<SyslogWriter> systemLog;  // opened only for a run that logs there
  UniqueFd logFile;
  bool toSyslog = options.logFile == kSyslogName;
  if (!toSyslog && options.logFile != "-") {
    std::string path = options.logFile.empty() ? kLogFile : options.logFile;
    logFile.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0644));
    toSyslog = !logFile;
  }
  // A program's input, never the caller's line.
  Result<UniqueFd> nothing = openNullDevice();
  if (!nothing && setUp) setUp = nothing.failure();
  const int nullFd = nothing ? nothing->get() : -1;
  int logFd = logFile ? logFile.get() : STDERR_FILENO;
  std::optional<LogConsole> log;
  if (toSyslog) {
    log.emplace(systemLog.emplace(), 0);
  } else {
    log.emplace(logFd, 0);
  }
  LogConsole& console = *log;
  PosixFileSystem files(&callEnd.ends());
  SteadyClock clock;
  // A program's output goes with the console's lines; the system log takes none.
  HostCommandRunner commands(files, console, environmentValue("COMSPEC"),
                             ProgramStreams{nullFd, toSyslog ? nullFd : logFd}, &callEnd.ends());
  HostLineOpener lines(clock, breaks, StreamOptions{options.telnet, std::move(inherited)},
                       &callEnd.ends());
  Door door(Host{files, console, breaks, commands, clock, lines, comDevices(),
                 ::isatty(STDIN_FILENO) == 1});
  door.hostStart = options;
  door.setUp = std::move(setUp);
  return runDoor(door);
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything is opened: which descriptors the BBS handed over.
  std::vector<int> inherited = openDescriptors();
  // The door holds the sysop password: no core dump may write it out, and a
  // run that cannot make sure of that fails at its start.
  Result<void> setUp = turnCoreDumpsOff();
  signal(SIGPIPE, SIG_IGN);  // a closed network line is reported by write, not a signal
  // A BBS may start its doors with SIGCHLD ignored, under which the copy
  // program's exit status is lost to waitpid.
  signal(SIGCHLD, SIG_DFL);
  std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.empty()) return runClassic(std::move(setUp));

  Result<CommandLine> parsed = parseCommandLine(arguments);
  if (!parsed.ok()) {
    writeAll(STDERR_FILENO, parsed.failure().detail().reason + "\n" + usageText());
    return 2;
  }
  switch (parsed.value().request) {
    case CommandLine::Request::Help:
      writeAll(STDOUT_FILENO, usageText());
      return 0;
    case CommandLine::Request::Version:
      writeAll(STDOUT_FILENO, versionText(kVersion));
      return 0;
    case CommandLine::Request::Run:
      break;
  }
  return runForHost(parsed.value(), std::move(inherited), std::move(setUp));
}
