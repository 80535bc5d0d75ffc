// SPDX-License-Identifier: MIT
#include "host/command_interpreter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "base/host_break.h"
#include "base/line_device.h"
#include "base/run_error.h"
#include "base/system_errors.h"
#include "host/line_port.h"
#include "host/posix_file_system.h"
#include "host/unique_fd.h"
#include "testing/fake_host.h"
#include "testing/memory_file_system.h"
#include "testing/scratch_directory.h"

namespace yarnspin {
namespace {

namespace fs = std::filesystem;

// The built-in interpreter on the host's own files, in a scratch directory.
class CommandInterpreterTest : public ::testing::Test, protected test_support::ScratchDirectory {
 protected:
  // Runs one command through the built-in interpreter in the scratch directory and hands back its
  // messages alone; tests that need the outcome's failure call runBuiltInCommand themselves.
  std::string copy(const std::string& command) {
    return runBuiltInCommand(files_, command, dir_).messages;
  }
  PosixFileSystem files_;
};

// Multiplying by 7, an odd number, makes each run of 256 bytes hold all 256 values once. Adding i
// / 256 shifts the next run by one, so that neighbouring runs differ: byte 0 is 0 and byte 256 is
// (1792 + 1) % 256 = 1. A copy that drops or repeats a 256-byte run therefore compares unequal.
std::string everyByte(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 256) % 256);
  return bytes;
}

TEST_F(CommandInterpreterTest, CopyReplacesTheTargetWholeWithAnExactCopy) {
  // The 3 extra bytes make 204803, which is no multiple of any power of two above 1, so a copy
  // that works in such blocks has to handle a short last one.
  std::string source = everyByte(200 * 1024 + 3);  // several blocks, every byte value, 26 included
  write("story.tmp", source);
  write("story.dat", "old story\r\n");
  ::chmod(path("story.dat").c_str(), 0640);
  // A reader that has the old story open keeps reading the old story: the
  // target is replaced, never rewritten in place.
  int oldReader = ::open(path("story.dat").c_str(), O_RDONLY);
  ASSERT_GE(oldReader, 0);

  EXPECT_EQ(copy("copy story.tmp story.dat"), "        1 file(s) copied\r\n");
  EXPECT_EQ(read("story.dat"), source);
  EXPECT_EQ(read("story.tmp"), source);
  struct stat st;
  ASSERT_EQ(::stat(path("story.dat").c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions. The new file has to take over the
  // 0640 of the target it replaced.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Comparing the whole set of names also catches a temporary file that was left behind.
  EXPECT_EQ(names(), (std::set<std::string>{"story.dat", "story.tmp"}));

  char old[16] = {};
  // The old text is 9 characters and a two-byte line end, 11 bytes in all. The buffer is zeroed
  // and larger than that, so it can be read as a C string below.
  EXPECT_EQ(::read(oldReader, old, sizeof old), 11);
  EXPECT_EQ(std::string(old), "old story\r\n");
  ::close(oldReader);
}

// A story past 2 GiB (sparse, its records at the end) is copied whole, on a
// 32-bit build (armhf) too.
TEST_F(CommandInterpreterTest, CopiesAStoryPastTwoGibibytesToItsEnd) {
  // 2147483648 + 4096 = 2147487744, just past what a signed 32-bit offset can hold. The 1 is
  // widened to off_t before the shift, because shifting a plain int that far would not fit.
  constexpr off_t kHole = (off_t{1} << 31) + 4096;
  const std::string records = "\"last\",\"Ann\"\r\n";
  {
    int fd = ::open(path("story.tmp").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Writing at an offset past the end of the new file leaves a hole before the records, so no 2
    // GiB of data has to be written to make the source.
    ASSERT_EQ(::pwrite(fd, records.data(), records.size(), kHole), ssize_t(records.size()));
    ::close(fd);
  }
  EXPECT_EQ(copy("copy story.tmp story.dat"), "        1 file(s) copied\r\n");
  struct stat st;
  ASSERT_EQ(::stat(path("story.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, kHole + off_t(records.size()));
  int fd = ::open(path("story.dat").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char tail[32] = {};
  // Asks for 32 bytes but expects the 14 of the records, which also shows that nothing follows
  // them.
  EXPECT_EQ(::pread(fd, tail, sizeof tail, kHole), ssize_t(records.size()));
  ::close(fd);
  EXPECT_EQ(std::string(tail), records);
  // The copy may take up its full length on disk if the hole was written out as zeros, so neither
  // file is kept longer than the test needs it.
  fs::remove(path("story.dat"));
  fs::remove(path("story.tmp"));
}

TEST_F(CommandInterpreterTest, CopyCreatesAMissingTargetAndCopiesAnEmptySource) {
  write("story.vir", "\"Sysop\",\"Once upon a time\"\r\n");
  // The upper-case command word, the double space and the tab check that case does not matter and
  // that any run of blanks separates the names.
  EXPECT_EQ(copy("COPY  story.vir\tstory.dat"), "        1 file(s) copied\r\n");
  EXPECT_EQ(read("story.dat"), "\"Sysop\",\"Once upon a time\"\r\n");
  // The target now holds a line from the copy above, so this also shows that nothing of a longer
  // old text stays behind.
  write("story.tmp", "");
  EXPECT_EQ(copy("copy story.tmp story.dat"), "        1 file(s) copied\r\n");
  EXPECT_EQ(read("story.dat"), "");
}

// With umask 022 a file created with 0666 would end up as 0644. Expecting 0600 proves that the
// mode comes from the source and not from the defaults.
TEST_F(CommandInterpreterTest, ANewTargetIsAsReadableAsItsSourceWhateverTheUmask) {
  write("story.tmp", "\"Ann\",\"kept\"\r\n");
  ::chmod(path("story.tmp").c_str(), 0600);
  // The umask belongs to the whole process, so it is put back straight after the copy, before any
  // check can end the test early.
  mode_t previous = ::umask(022);
  std::string messages = copy("copy story.tmp story.dat");
  ::umask(previous);
  EXPECT_EQ(messages, "        1 file(s) copied\r\n");
  struct stat st;
  ASSERT_EQ(::stat(path("story.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A copy asked for while the host ends the call is made whole when it is of
// an ordinary size; a huge one (a huge template) stops between blocks once
// past that size: the target is as it was, and nothing is left beside it.
TEST_F(CommandInterpreterTest, AHugeCopyStopsBetweenBlocksWhenTheHostAsks) {
  const std::string ordinary(2 * 64 * 1024, 'o');
  write("story.tmp", ordinary);
  write("story.vir", std::string(kCopyMadeWhole + 4 * 64 * 1024, 'v'));
  write("story.dat", "the story\r\n");
  int looks = 0;
  auto stopNow = [&] {
    ++looks;
    return true;
  };
  EXPECT_FALSE(
      runBuiltInCommand(files_, "copy story.tmp story.dat", dir_, stopNow).failure.has_value());
  EXPECT_EQ(read("story.dat"), ordinary);
  EXPECT_EQ(looks, 0);
  CommandOutcome outcome = runBuiltInCommand(files_, "copy story.vir story.dat", dir_, stopNow);
  ASSERT_TRUE(outcome.failure);
  EXPECT_EQ(outcome.failure->detail().reason, "the copy was stopped: the host ended the call");
  EXPECT_EQ(looks, 1) << "the copy went on past the block where it was asked to stop";
  EXPECT_EQ(outcome.messages, "Illegal function call - story.dat\r\n        0 file(s) copied\r\n");
  EXPECT_EQ(read("story.dat"), ordinary);
  EXPECT_EQ(names(), (std::set<std::string>{"story.dat", "story.tmp", "story.vir"}));
}

TEST_F(CommandInterpreterTest, FailedCopiesLeaveTheTargetAsItWas) {
  write("story.dat", "the story\r\n");
  fs::create_directory(path("folder"));
  fs::create_symlink("/dev/zero", path("zero"));
  struct Case {
    std::string command;
    std::string messages;
  };
  for (const Case& c : {
           Case{"copy story.vir story.dat",
                "File not found - story.vir\r\n        0 file(s) copied\r\n"},
           Case{"copy folder story.dat", "File not found - folder\r\n        0 file(s) copied\r\n"},
           Case{"copy zero story.dat",
                "Path/File access error - zero\r\n        0 file(s) copied\r\n"},
           Case{"copy story.dat story.dat",
                "File cannot be copied onto itself\r\n        0 file(s) copied\r\n"},
       }) {
    EXPECT_EQ(copy(c.command), c.messages) << c.command;
    EXPECT_EQ(read("story.dat"), "the story\r\n") << c.command;
    EXPECT_EQ(names(), (std::set<std::string>{"story.dat", "folder", "zero"})) << c.command;
  }
  // A target that cannot be replaced: the new file beside it is removed again.
  EXPECT_EQ(copy("copy story.dat folder"),
            "Device I/O error - folder\r\n        0 file(s) copied\r\n");
  EXPECT_TRUE(fs::is_directory(path("folder")));
  EXPECT_EQ(names(), (std::set<std::string>{"story.dat", "folder", "zero"}));
}

// The table goes from blank commands through unknown command words and wrong parameter counts to
// names that are not plain file names. The refusals must come before any file is touched, which
// the checks after each case confirm.
TEST_F(CommandInterpreterTest, RefusesEveryOtherCommandAndEveryNameOutsideTheDirectory) {
  write("story.vir", "template\r\n");
  write("story.dat", "the story\r\n");
  fs::create_directory(path("sub"));
  struct Case {
    std::string command;
    std::string messages;
  };
  // Starts with a line end because it is appended to the line that quotes the refused name.
  const std::string invalid = "\r\n        0 file(s) copied\r\n";
  for (const Case& c : {
           // Blanks alone are no error and print nothing. The command word reaches to the next
           // blank, so "copy;" is an unknown command and not a copy followed by something else.
           Case{"", ""},
           Case{"   ", ""},
           Case{"del story.dat", "Bad command or file name\r\n"},
           Case{"copy; story.vir story.dat", "Bad command or file name\r\n"},
           Case{"xcopy story.vir story.dat", "Bad command or file name\r\n"},
           Case{"copy", "Required parameter missing\r\n"},
           Case{"copy story.vir", "Required parameter missing\r\n"},
           Case{"copy story.vir story.dat extra", "Too many parameters - extra\r\n"},
           Case{"copy story.vir story.dat;rm", "Invalid file name - story.dat;rm" + invalid},
           Case{"copy ../story.vir story.dat", "Invalid file name - ../story.vir" + invalid},
           Case{"copy story.vir sub/story.dat", "Invalid file name - sub/story.dat" + invalid},
           Case{"copy story.vir sub\\story.dat", "Invalid file name - sub\\story.dat" + invalid},
           Case{"copy story.vir /tmp/story.dat", "Invalid file name - /tmp/story.dat" + invalid},
           Case{"copy story.vir C:story.dat", "Invalid file name - C:story.dat" + invalid},
           Case{"copy *.vir story.dat", "Invalid file name - *.vir" + invalid},
           Case{"copy story.vir ..", "Invalid file name - .." + invalid},
           Case{"copy story.vir >story.dat", "Invalid file name - >story.dat" + invalid},
           Case{"copy story.vir story|dat", "Invalid file name - story|dat" + invalid},
       }) {
    EXPECT_EQ(copy(c.command), c.messages) << c.command;
    EXPECT_EQ(read("story.dat"), "the story\r\n") << c.command;
    EXPECT_EQ(names(), (std::set<std::string>{"story.dat", "story.vir", "sub"})) << c.command;
    // Names such as sub/story.dat would put their copy here, where the listing of the scratch
    // directory does not look.
    EXPECT_TRUE(fs::is_empty(path("sub"))) << c.command;
  }
}

// An interpreter named by COMSPEC: a script that notes its arguments.
class InterpreterProgramTest : public CommandInterpreterTest {
 protected:
  // The shell's printf repeats its format for each argument, so the arguments "/C" and "copy a b"
  // are noted as "/C|copy a b|" and the bars show where one ends. The exit status 3 lets tests
  // tell the script's own result from success. The script needs its execute permission, or it
  // could not be started.
  void SetUp() override {
    CommandInterpreterTest::SetUp();
    program_ = path("interpreter");
    write("interpreter", "#!/bin/sh\nprintf '%s|' \"$@\" > '" + path("arguments") + "'\nexit 3\n");
    ::chmod(program_.c_str(), 0755);
  }
  std::string program_;
};

TEST_F(InterpreterProgramTest, GetsSlashCAndTheCommandAsOneArgumentWithoutAShell) {
  EXPECT_EQ(runInterpreterProgram(program_, "copy story.tmp story.dat"), 3);
  EXPECT_EQ(read("arguments"), "/C|copy story.tmp story.dat|");
  // A shell would end the copy at the semicolon, run touch and replace $(id) by its output. The
  // unchanged text in the notes and the absence of the touched file show that no shell read the
  // command.
  EXPECT_EQ(runInterpreterProgram(program_, "copy a b; touch " + path("touched") + " $(id)"), 3);
  EXPECT_EQ(read("arguments"), "/C|copy a b; touch " + path("touched") + " $(id)|");
  EXPECT_FALSE(fs::exists(path("touched")));
}

TEST_F(InterpreterProgramTest, AProgramThatCannotStartIsAnIllegalFunctionCall) {
  if (std::getenv("YARNSPIN_UNDER_QEMU")) {
    GTEST_SKIP() << "qemu-user runs posix_spawn's child as a fork, so a program that cannot "
                    "start is not reported to the caller of posix_spawn";
  }
  write("not-executable", "#!/bin/sh\n");
  // A name that does not exist, a file without execute permission and a directory fail to start
  // for different reasons, yet have to raise the same error.
  for (const std::string& program : {path("missing"), path("not-executable"), dir_}) {
    try {
      runInterpreterProgram(program, "copy a b");
      // Reached only when no exception was thrown. It records the failure and lets the loop go on
      // to the next program.
      ADD_FAILURE() << program << " started";
    } catch (const RunError& error) {
      EXPECT_EQ(error.code(), ErrorCode::IllegalFunctionCall) << program;
    }
  }
  // The script from SetUp would have written this file, so its absence shows that no other program
  // was started in place of the failing ones.
  EXPECT_FALSE(fs::exists(path("arguments")));
}

TEST_F(InterpreterProgramTest, AnEndThatCannotBeWaitedForIsAFailedCommand) {
  // With SIGCHLD ignored the program is reaped unseen and waitpid fails.
  struct sigaction ignore = {}, previous = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGCHLD, &ignore, &previous);
  test_support::RecordingConsole console;
  Failure failure = HostCommandRunner(files_, console, program_).run("copy a b", nullptr).failure;
  sigaction(SIGCHLD, &previous, nullptr);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->detail().reason, "the copy program's end could not be learnt");
  EXPECT_EQ(read("arguments"), "/C|copy a b|");  // it ran
}

using namespace std::chrono_literals;

// A break that another thread sets while the waiter looks.
class SetBreak final : public BreakWatch {
 public:
  void check() override {
    if (broken.load()) throw HostBreak{};
  }
  bool stopAtOnce() const noexcept override { return false; }
  std::atomic<bool> broken{false};
};

// True once the thread `tid` of this process waits in wait4 (under
// qemu-user, whose /proc shows qemu's own calls, at once).
bool awaitInProgramWait(pid_t tid) {
  if (std::getenv("YARNSPIN_UNDER_QEMU")) return true;
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(path);
    long number = -1;
    if (in >> number && number == SYS_wait4) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

// The call ends while the copy program runs: the wait ends at once with what
// ends the run, and the program is left running with the open file it was
// handed as its descriptor 3, whose lock it keeps after the door's own
// descriptor is closed, until it ends.
TEST_F(InterpreterProgramTest, TheCallsEndEndsTheWaitAndLeavesTheProgramTheLock) {
  struct Case {
    const char* name;
    std::function<void(CallEndSignal&, SetBreak&)> end;
    std::string outcome;
  };
  const Case cases[] = {
      {"CallerHangsUp", [](CallEndSignal& ends, SetBreak&) { ends.callerGone(kConnectionClosed); },
       std::string(kConnectionClosed)},
      {"HostSignal",
       [](CallEndSignal& ends, SetBreak& breaks) {
         breaks.broken = true;
         ends.signalled();
       },
       "break"},
  };
  const std::string gate = path("gate");
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  write("interpreter", "#!/bin/sh\necho $$ > '" + path("pid") + "'\nread go < '" + gate +
                           "'\nreadlink /proc/$$/fd/3 > '" + path("held") + "'\n");
  write("story.dat", "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path("pid"));
    SetBreak breaks;
    CallEndSignal ends(breaks);
    PosixFileSystem files(&ends);
    std::unique_ptr<File> story = files.open(path("story.dat"), OpenMode::ReadWrite).orThrow();
    ASSERT_FALSE(story->lock(LockKind::Exclusive, kLockWaitLimit));
    std::atomic<pid_t> waiterThread{0};
    auto waited = std::async(std::launch::async, [&]() -> std::string {
      waiterThread = static_cast<pid_t>(::syscall(SYS_gettid));
      try {
        return "status " + std::to_string(runInterpreterProgram(program_, "copy a b", {},
                                                                descriptorOf(*story), &ends));
      } catch (const CallerGone& gone) {
        return gone.reason;
      } catch (const HostBreak&) {
        return "break";
      }
    });
    // The program's reader end opens once the test's writer does, and its
    // read waits for the line.
    UniqueFd writer;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!writer && std::chrono::steady_clock::now() < deadline) {
      writer.reset(::open(gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
      if (!writer) std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(writer) << "the program did not start";
    while (waiterThread.load() == 0) std::this_thread::yield();
    EXPECT_TRUE(awaitInProgramWait(waiterThread));

    const auto ended = std::chrono::steady_clock::now();
    c.end(ends, breaks);
    if (waited.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "the wait went on after the call's end";
      writer.reset();  // the read ends, and the program with it
    }
    EXPECT_EQ(waited.get(), c.outcome);
    EXPECT_LT(std::chrono::steady_clock::now() - ended, 1s);

    // The door lets its file go; the program still holds the lock.
    ASSERT_FALSE(story->close());
    std::unique_ptr<File> other = files.open(path("story.dat"), OpenMode::Read).orThrow();
    EXPECT_FALSE(other->tryLock(LockKind::Shared).orThrow())
        << "the lock went with the door's file";

    // Let go, it ends by itself (the test, its parent, reaps it) and the lock
    // with it.
    pid_t program = std::stoi(read("pid"));
    EXPECT_EQ(::write(writer.get(), "go\n", 3), 3);
    writer.reset();
    int status = -1;
    EXPECT_EQ(::waitpid(program, &status, 0), program);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(read("held"), fs::canonical(path("story.dat")).string() + "\n");
    EXPECT_TRUE(other->tryLock(LockKind::Shared).orThrow());
  }
}

TEST(StartProgramErrors, OnlyALackOfMemoryIsToldApart) {
  EXPECT_EQ(errorFromErrno(ENOMEM, IoStep::StartProgram, {}).code(), ErrorCode::OutOfMemory);
  // ENOENT and EACCES have error codes of their own in other steps. For StartProgram they must
  // fall together with the rest.
  for (int err : {ENOENT, EACCES, ENOEXEC, EAGAIN, E2BIG, ETXTBSY}) {
    EXPECT_EQ(errorFromErrno(err, IoStep::StartProgram, {}).code(), ErrorCode::IllegalFunctionCall)
        << err;
  }
}

TEST_F(InterpreterProgramTest, HostCommandsRunTheNamedProgramOrTheBuiltInInterpreter) {
  fs::path previous = fs::current_path();
  fs::current_path(dir_);
  write("story.vir", "template\r\n");
  test_support::RecordingConsole console;
  // The program's exit status 3 is a failure of the command.
  Failure failure =
      HostCommandRunner(files_, console, program_).run("copy story.vir story.dat", nullptr).failure;
  EXPECT_TRUE(failure.has_value());
  if (failure) {  // no ASSERT: the working directory is put back below
    EXPECT_EQ(failure->code(), ErrorCode::IllegalFunctionCall);
    EXPECT_EQ(failure->detail().reason, "the copy program ended with status 3");
  }
  EXPECT_EQ(read("arguments"), "/C|copy story.vir story.dat|");
  EXPECT_FALSE(fs::exists(path("story.dat")));
  EXPECT_EQ(console.shown, "");
  EXPECT_FALSE(HostCommandRunner(files_, console, "")
                   .run("copy story.vir story.dat", nullptr)
                   .failure.has_value());
  EXPECT_EQ(console.shown, "        1 file(s) copied\r\n");
  EXPECT_EQ(read("story.dat"), "template\r\n");
  fs::current_path(previous);
}

// The built-in copy when the file system fails under it: the messages say
// so, the target stays as it was and no half-made copy is left.
TEST(BuiltInCopyFaults, AFailedCopyIsReportedAndChangesNothing) {
  using Call = test_support::MemoryFileSystem::Call;
  struct Case {
    const char* name;
    test_support::MemoryFileSystem::Fault fault;
    std::string messages;
  };
  const std::string none = "\r\n        0 file(s) copied\r\n";
  const Case cases[] = {
      {"DiskFull", {Call::Write, 1, ENOSPC}, "Disk full - story.dat" + none},
      {"DeviceError", {Call::Write, 1, EIO}, "Device fault - story.dat" + none},
      {"SyncFails", {Call::Sync, 1, EIO}, "Device fault - story.dat" + none},
      {"RenameFails", {Call::Rename, 1, EROFS}, "Permission denied - story.dat" + none},
      {"ReadOnly", {Call::Open, 2, EROFS}, "Permission denied - story.dat" + none},
      // The source is there but cannot be looked at: no "File not found".
      {"SourceUnreadable",
       {Call::Status, 1, EIO, 0, "story.tmp"},
       "Device I/O error - story.tmp" + none},
  };
  for (const Case& c : cases) {
    test_support::MemoryFileSystem files;
    files.write("story.tmp", "\"Ann\",\"kept\"\r\n");
    files.write("story.dat", "the story\r\n");
    files.inject(c.fault);
    CommandOutcome outcome = runBuiltInCommand(files, "copy story.tmp story.dat");
    EXPECT_EQ(outcome.messages, c.messages) << c.name;
    EXPECT_TRUE(outcome.failure) << c.name;
    EXPECT_FALSE(outcome.replacedAnyway) << c.name;
    EXPECT_EQ(files.read("story.dat"), "the story\r\n") << c.name;
    EXPECT_EQ(files.names(), (std::vector<std::string>{"story.dat", "story.tmp"})) << c.name;
  }
}

// The copy is reported made only once its name is durable. A fault after
// the rename (the directory's sync, the new file's close) leaves the copy in
// the target's place, and the messages say so: the copy is there, with the
// fault. A file system that cannot sync a directory at all makes no fault.
TEST(BuiltInCopyFaults, AFaultAfterTheRenameIsToldWithTheCopyInPlace) {
  using Call = test_support::MemoryFileSystem::Call;
  struct Case {
    const char* name;
    test_support::MemoryFileSystem::Fault fault;
    std::string messages;
  };
  const std::string one = "        1 file(s) copied\r\n";
  const Case cases[] = {
      {"DirectorySyncFails", {Call::SyncDirectory, 1, EIO}, "Device fault - story.dat\r\n" + one},
      {"CloseFails", {Call::Close, 1, EIO}, "Device I/O error - story.dat\r\n" + one},
      {"SyncNotSupported", {Call::SyncDirectory, 1, EINVAL}, one},
      {"SyncNotSupportedHere", {Call::SyncDirectory, 1, ENOTSUP}, one},
  };
  const std::string kept = "\"Ann\",\"kept\"\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::MemoryFileSystem files;
    files.write("story.tmp", kept);
    files.write("story.dat", "the story\r\n");
    files.inject(c.fault);
    CommandOutcome outcome = runBuiltInCommand(files, "copy story.tmp story.dat");
    EXPECT_EQ(outcome.messages, c.messages);
    const bool faulted = c.fault.error == EIO;
    EXPECT_EQ(outcome.failure.has_value(), faulted);
    EXPECT_EQ(outcome.replacedAnyway, faulted);
    EXPECT_EQ(files.read("story.dat"), kept);
    EXPECT_EQ(files.names(), (std::vector<std::string>{"story.dat", "story.tmp"}));
    EXPECT_EQ(files.calls(Call::SyncDirectory), 1);
  }
}

// A power cut at each call of the copy in turn: the disk keeps the old
// target or the whole copy, and the copy once it was reported done.
TEST(BuiltInCopyFaults, APowerCutAnywhereKeepsTheOldTargetOrTheReportedCopy) {
  using Call = test_support::MemoryFileSystem::Call;
  const std::string kept = "\"Ann\",\"kept\"\r\n";
  for (int nth = 1; nth < 60; ++nth) {
    test_support::MemoryFileSystem files;
    files.write("story.tmp", kept);
    files.write("story.dat", "the story\r\n");
    files.crashAt(Call::Any, nth);
    CommandOutcome outcome = runBuiltInCommand(files, "copy story.tmp story.dat");
    bool ranToItsEnd = !files.crashed();
    files.cutPower();
    std::string story = files.read("story.dat");
    if (ranToItsEnd) {
      EXPECT_FALSE(outcome.failure);
    }
    // A copy reported made is what the disk kept, wherever the power went.
    if (!outcome.failure) {
      EXPECT_EQ(story, kept) << "the power cut at call " << nth;
    } else {
      EXPECT_TRUE(story == kept || story == "the story\r\n") << story << " at call " << nth;
    }
    if (ranToItsEnd) return;
  }
  ADD_FAILURE() << "the copy never ran to its end";
}

}  // namespace
}  // namespace yarnspin
