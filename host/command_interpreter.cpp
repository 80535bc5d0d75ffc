// SPDX-License-Identifier: MIT
#include "host/command_interpreter.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <vector>

#include "base/host_break.h"
#include "base/line_device.h"
#include "base/run_error.h"
#include "base/system_errors.h"
#include "files/file_replacement.h"
#include "host/break_signal.h"
#include "host/posix_file_system.h"
#include "host/unique_fd.h"

// Runs the door's commands in one of two ways: it starts an outside program and turns its exit
// status into a failure, or it carries out a COPY itself. The built-in way splits the command into
// words, refuses all but a copy between two plain names, and only then touches files. The copy
// goes through a FileReplacement, so the target changes in a single rename at the end. Messages
// for the console and the failure for the caller travel back together in a CommandOutcome.
extern char** environ;

namespace yarnspin {
namespace {

constexpr std::size_t kCopyBlock = 64 * 1024;

// The words are views into `command` and hold only while its bytes do. Runs of blanks count as one
// separator: " copy  a b " gives "copy", "a" and "b".
std::vector<std::string_view> wordsOf(std::string_view command) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < command.size()) {
    std::size_t start = command.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    std::size_t end = command.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = command.size();
    words.push_back(command.substr(start, end - start));
    at = end;
  }
  return words;
}

// Folds only A to Z, so the result does not depend on the locale.
bool isCopyWord(std::string_view word) {
  constexpr std::string_view kCopy = "copy";
  if (word.size() != kCopy.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kCopy[i]) return false;
  }
  return true;
}

// A name of a file in the directory itself: nothing that reaches another
// directory, a drive or a device, and no wildcard.
bool isPlainName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  constexpr std::string_view kForbidden = "\"*+,/:;<=>?[\\]|";
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    // Tested as unsigned, since a plain char may be negative: byte 0xE9 is 233 here and passes,
    // where -23 would count as a control character.
    if (byte <= 32 || byte == 127 || kForbidden.find(c) != std::string_view::npos) return false;
  }
  return true;
}

std::string filesCopied(int count) {
  return "        " + std::to_string(count) + " file(s) copied\r\n";
}

// The fault's line, then the count: 1 when the copy took the target's place
// before the fault.
std::string failed(std::string_view what, std::string_view name, int copied = 0) {
  std::string message(what);
  message.append(" - ").append(name).append("\r\n");
  return message + filesCopied(copied);
}

Result<void> copyBytes(File& from, File& to, const std::function<bool()>& stopRequested) noexcept {
  std::array<std::uint8_t, kCopyBlock> block;
  for (std::uint64_t copied = 0;;) {
    if (copied >= kCopyMadeWhole && stopRequested && stopRequested()) {
      return RunError(ErrorCode::IllegalFunctionCall,
                      {to.path(), {}, "the copy was stopped: the host ended the call"});
    }
    Result<std::size_t> got = from.read(block);
    if (!got) return got.failure();
    if (*got == 0) return {};
    if (Result<void> done = to.write(std::span(block.data(), *got)); !done) return done;
    copied += *got;
  }
}

CommandOutcome copyFile(FileSystem& files, std::string_view sourceName, std::string_view targetName,
                        const std::string& directory, const std::function<bool()>& stopRequested) {
  std::string source = directory + "/" + std::string(sourceName);
  std::string target = directory + "/" + std::string(targetName);

  Result<std::unique_ptr<File>> from = files.open(source, OpenMode::Read);
  if (!from) {
    // A missing source leaves the target as it was, and is no failure; a
    // directory is no file to copy either. Anything else that is no regular
    // file (a device, a FIFO), which the open refuses, is a fault.
    if (from.failure().code() == ErrorCode::FileNotFound ||
        from.failure().detail().systemError == EISDIR) {
      return {failed("File not found", sourceName), {}};
    }
    return {failed(from.failure().message(), sourceName), from.failure()};
  }
  // A source that cannot be looked at is a failed copy, not a missing file.
  Result<FileStatus> sourceInfo = (*from)->status();
  if (!sourceInfo)
    return {failed(sourceInfo.failure().message(), sourceName), sourceInfo.failure()};
  Result<std::optional<FileStatus>> targetInfo = files.status(target);
  if (targetInfo && *targetInfo && (*targetInfo)->identity == sourceInfo->identity) {
    return {"File cannot be copied onto itself\r\n" + filesCopied(0),
            RunError(ErrorCode::PathFileAccessError,
                     {std::string(targetName), {}, "the file cannot be copied onto itself"})};
  }

  // The copy is as readable as the file it replaces, or as its source when
  // there was none.
  bool targetExists = targetInfo && *targetInfo;
  FileReplacement replacement(files, target, targetExists ? target : source);
  Result<void> copied = replacement.create();
  if (copied) copied = copyBytes(**from, replacement.file(), stopRequested);
  if (copied) copied = replacement.commit();
  if (!copied && replacement.replaced()) {
    return {failed(copied.failure().message(), targetName, 1), copied, true};
  }
  if (!copied) return {failed(copied.failure().message(), targetName), copied};
  return {filesCopied(1), {}};
}

}  // namespace

CommandOutcome runBuiltInCommand(FileSystem& files, std::string_view command,
                                 const std::string& directory,
                                 const std::function<bool()>& stopRequested) {
  std::vector<std::string_view> words = wordsOf(command);
  auto refused = [&](std::string messages) {
    return CommandOutcome{
        messages, RunError(ErrorCode::IllegalFunctionCall, {{}, {}, "the command was refused"})};
  };
  if (words.empty()) return {};
  if (!isCopyWord(words[0])) return refused("Bad command or file name\r\n");
  if (words.size() < 3) return refused("Required parameter missing\r\n");
  if (words.size() > 3) return refused("Too many parameters - " + std::string(words[3]) + "\r\n");
  for (std::size_t i = 1; i < 3; ++i) {
    if (!isPlainName(words[i])) return refused(failed("Invalid file name", words[i]));
  }
  return copyFile(files, words[1], words[2], directory, stopRequested);
}

int runInterpreterProgram(const std::string& program, std::string_view command,
                          ProgramStreams streams, int heldLock, CallEndSignal* ends) {
  auto startFailure = [&](int err) {
    return errorFromErrno(err, IoStep::StartProgram, fileDetail(program));
  };
  // Set up before the program starts, so that no wait begins that the call's
  // end could not end.
  std::optional<CallEndSignal::Interruption> interruption;
  if (ends) {
    interruption.emplace(ends, CallEndSignal::kNoDeadline);
    if (int err = interruption->failure(); err != 0) throw startFailure(err);
  }
  // The held lock's open file, above every descriptor the program is given,
  // so that no dup2 below lands on it before its own.
  UniqueFd lockCopy;
  if (heldLock >= 0) {
    lockCopy.reset(::fcntl(heldLock, F_DUPFD_CLOEXEC, kHeldLockDescriptor + 1));
    if (!lockCopy) throw startFailure(errno);
  }

  posix_spawnattr_t attributes;
  if (int err = posix_spawnattr_init(&attributes); err != 0) throw startFailure(err);
  // The door ignores SIGPIPE for its own lines; the interpreter gets the
  // usual default, and no signal blocked (the wait below blocks the host's).
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  sigset_t unblocked;
  sigemptyset(&unblocked);
  posix_spawnattr_setsigmask(&attributes, &unblocked);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::string programArgument = program;
  std::string switchArgument = "/C";
  std::string commandArgument(command);
  char* argv[] = {programArgument.data(), switchArgument.data(), commandArgument.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int err = 0;
  auto step = [&](int result) {
    if (err == 0) err = result;
  };
  if (streams.input >= 0) {
    step(posix_spawn_file_actions_adddup2(&actions, streams.input, STDIN_FILENO));
  }
  if (streams.output >= 0) {
    step(posix_spawn_file_actions_adddup2(&actions, streams.output, STDOUT_FILENO));
    step(posix_spawn_file_actions_adddup2(&actions, streams.output, STDERR_FILENO));
  }
  int firstClosed = STDERR_FILENO + 1;
  if (lockCopy) {
    step(posix_spawn_file_actions_adddup2(&actions, lockCopy.get(), kHeldLockDescriptor));
    firstClosed = kHeldLockDescriptor + 1;
  }
  // Whatever the door was handed and did not mark close-on-exec goes too.
  step(posix_spawn_file_actions_addclosefrom_np(&actions, firstClosed));
  pid_t pid;
  if (err == 0) err = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (err != 0) throw startFailure(err);

  int status = 0;
  for (;;) {
    // At the call's end the program is left to end by itself, neither
    // stopped (a copy cut off halfway leaves its target short) nor waited for.
    if (ends) ends->check();
    pid_t waited = ::waitpid(pid, &status, 0);
    if (waited == pid) break;
    if (waited < 0 && errno != EINTR) return kStatusUnknown;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

CommandResult HostCommandRunner::run(std::string_view command, File* heldLock) {
  if (!comspec_.empty()) {
    // The sysop learns why the story stays locked after the door has gone.
    auto tellLeftRunning = [&] {
      std::string told = "The copy program " + comspec_ + " still runs after the call's end";
      if (heldLock) told += "; it holds the lock of " + heldLock->path() + " until it ends";
      console_.show(told + ".\r\n");
    };
    int status = 0;
    try {
      status = runInterpreterProgram(comspec_, command, streams_,
                                     heldLock ? descriptorOf(*heldLock) : -1, ends_);
    } catch (const CallerGone&) {
      tellLeftRunning();
      throw;
    } catch (const HostBreak&) {
      tellLeftRunning();
      throw;
    }
    if (status == 0) return {};
    if (status == kStatusUnknown) {
      return {RunError(ErrorCode::IllegalFunctionCall,
                       {comspec_, {}, "the copy program's end could not be learnt"})};
    }
    return {
        RunError(ErrorCode::IllegalFunctionCall,
                 {comspec_, {}, "the copy program ended with status " + std::to_string(status)})};
  }
  CommandOutcome outcome =
      runBuiltInCommand(files_, command, ".", [] { return BreakSignal::instance().asked(); });
  console_.show(outcome.messages);
  return {outcome.done, outcome.replacedAnyway};
}

}  // namespace yarnspin
