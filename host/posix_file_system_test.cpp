// SPDX-License-Identifier: MIT
#include "host/posix_file_system.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "base/line_device.h"
#include "host/call_end_signal.h"
#include "host/line_port.h"
#include "testing/scratch_directory.h"

namespace yarnspin {
namespace {

namespace fs = std::filesystem;

// Fixture whose tests work in a scratch directory that is also the working directory, so bare
// names such as "story.dat" stay inside it.
class PosixFileSystemTest : public ::testing::Test,
                            protected test_support::ScratchWorkingDirectory {
 protected:
  // The Failure returned converts to true when something went wrong, so callers assert false for
  // success.
  Failure writeTo(File& file, std::string_view bytes) {
    return file.write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  }
  PosixFileSystem files_;
};

TEST_F(PosixFileSystemTest, ErrorsNameTheFileByItsFullPath) {
  // Links in the scratch path are resolved first, so that the expected texts match the full paths
  // the file system reports.
  const std::string dir = fs::canonical(dir_).string();
  Result<std::unique_ptr<File>> missing = files_.open("door.sys", OpenMode::Read);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.failure().account(),
            "door.sys: " + dir + "/door.sys: No such file or directory (File not found)");
  // POSIX open() gives ENOENT both for a missing file and for a missing directory on the way to
  // it; the two must still come out as different error codes.
  Result<std::unique_ptr<File>> noDirectory = files_.open("gone/door.sys", OpenMode::Read);
  ASSERT_FALSE(noDirectory);
  EXPECT_EQ(noDirectory.failure().code(), ErrorCode::PathNotFound);
  fs::create_directory("folder");
  // A read-only open() of a directory succeeds on POSIX, so this refusal can't be left to that
  // call alone.
  Result<std::unique_ptr<File>> directory = files_.open("folder", OpenMode::Read);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.failure().code(), ErrorCode::PathFileAccessError);
  EXPECT_EQ(files_.fullPath("./story.dat"), dir + "/story.dat");
}

// Whatever the mode, only a regular file is opened: a device, a FIFO or a
// directory, by its own name or through a symlink, is refused at once with
// a reason that says what it is, and a FIFO without a writer does not hold
// the open. A symlink to a regular file is fine.
TEST_F(PosixFileSystemTest, OnlyARegularFileIsOpened) {
  ASSERT_EQ(::mkfifo("fifo", 0600), 0);
  fs::create_directory("folder");
  fs::create_symlink("/dev/zero", path("to-zero"));
  fs::create_symlink(path("fifo"), path("to-fifo"));
  write("plain", "text");
  fs::create_symlink(path("plain"), path("to-plain"));
  struct Case {
    const char* name;
    const char* reason;
  };
  const Case cases[] = {
      {"to-zero", "a character device, not a regular file"},
      {"fifo", "a FIFO, not a regular file"},
      {"to-fifo", "a FIFO, not a regular file"},
      {"folder", "Is a directory"},
  };
  for (const Case& c : cases) {
    for (OpenMode mode : {OpenMode::Read, OpenMode::Write, OpenMode::ReadWrite, OpenMode::Append,
                          OpenMode::ReadWriteNoFollow}) {
      Result<std::unique_ptr<File>> opened = files_.open(c.name, mode);
      ASSERT_FALSE(opened) << c.name << " " << static_cast<int>(mode);
      EXPECT_EQ(opened.failure().code(), ErrorCode::PathFileAccessError) << c.name;
      const std::string reason =
          std::string_view(c.name).starts_with("to-") && mode == OpenMode::ReadWriteNoFollow
              ? "a symbolic link, not a regular file"
              : c.reason;
      EXPECT_EQ(opened.failure().detail().reason, reason)
          << c.name << " " << static_cast<int>(mode);
      EXPECT_EQ(opened.failure().detail().label, c.name);
    }
  }
  for (OpenMode mode : {OpenMode::Read, OpenMode::Write, OpenMode::ReadWrite, OpenMode::Append}) {
    EXPECT_TRUE(files_.open("to-plain", mode)) << static_cast<int>(mode);
  }
  // A plain file read through a symlink reads as it always does.
  std::unique_ptr<File> plain = files_.open("to-plain", OpenMode::Read).orThrow();
  std::array<std::uint8_t, 8> bytes{};
  EXPECT_EQ(plain->read(bytes).orThrow(), 4u);
}

// A file that the door never opens through a symlink: a link in its place is
// refused, and a dangling one does not make its target.
TEST_F(PosixFileSystemTest, ANoFollowOpenRefusesASymlinkAndMakesNothingThroughIt) {
  fs::create_symlink(path("target"), path("gate"));
  Result<std::unique_ptr<File>> dangling = files_.open("gate", OpenMode::ReadWriteNoFollow);
  ASSERT_FALSE(dangling);
  EXPECT_EQ(dangling.failure().code(), ErrorCode::PathFileAccessError);
  EXPECT_EQ(dangling.failure().detail().reason, "a symbolic link, not a regular file");
  EXPECT_FALSE(fs::exists(path("target")));
  // A plain name is opened and made as ReadWrite does.
  std::unique_ptr<File> made = files_.open("own", OpenMode::ReadWriteNoFollow).orThrow();
  ASSERT_FALSE(writeTo(*made, "state"));
  EXPECT_EQ(read("own"), "state");
}

TEST_F(PosixFileSystemTest, AppendWritesAtTheEndWhereverThePositionIs) {
  write("story.dat", "one\r\n");
  std::unique_ptr<File> file = files_.open("story.dat", OpenMode::Append).orThrow();
  std::uint8_t head[2];
  ASSERT_EQ(file->read(head).orThrow(), 2u);  // the position is now inside the file
  // The position is 2 here. A write at the position would leave "ontwo\r\n"; appending leaves both
  // records whole.
  ASSERT_FALSE(writeTo(*file, "two\r\n"));
  EXPECT_EQ(read("story.dat"), "one\r\ntwo\r\n");
  // Five bytes are exactly the first record, so the cut takes off what was appended and nothing
  // else.
  ASSERT_FALSE(file->truncate(5));
  EXPECT_EQ(read("story.dat"), "one\r\n");
}

// On a 32-bit build (armhf) too: a story past 2 GiB (here a sparse file with
// its records at the end) is read to its end and appended to.
TEST_F(PosixFileSystemTest, AFilePastTwoGibibytesIsReadToItsEndAndAppendedTo) {
  // A 32-bit build with a four-byte off_t could not express the offsets below, so it fails to
  // compile instead of failing at run time.
  static_assert(sizeof(off_t) == 8 && sizeof(time_t) == 8);
  // 2147483648 + 4096 = 2147487744, just past the largest signed 32-bit offset, 2147483647.
  constexpr std::uint64_t kHole = (std::uint64_t{1} << 31) + 4096;
  const std::string_view records = "\"last\",\"Ann\"\r\n";
  const std::string_view appended = "\"more\",\"Bob\"\r\n";
  {
    std::unique_ptr<File> file = files_.open("story.dat", OpenMode::Write).orThrow();
    // Truncating an empty file to a larger size extends it with a hole that reads as zeros, so the
    // test need not write 2 GiB.
    ASSERT_FALSE(file->truncate(kHole));
    ASSERT_FALSE(file->close());
    file = files_.open("story.dat", OpenMode::Append).orThrow();
    ASSERT_FALSE(writeTo(*file, records));
    ASSERT_FALSE(file->close());
  }
  std::unique_ptr<File> file = files_.open("story.dat", OpenMode::Append).orThrow();
  EXPECT_EQ(file->status().orThrow().size, kHole + records.size());
  std::array<std::uint8_t, 64> block{};
  // The block has room for 64 bytes but only the 14 of the record follow the hole, so the count
  // must stop at the end of the file.
  EXPECT_EQ(file->readAt(block, kHole).orThrow(), records.size());
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(block.data()), records.size()), records);
  ASSERT_FALSE(writeTo(*file, appended));
  EXPECT_EQ(file->status().orThrow().size, kHole + records.size() + appended.size());
  // The second record begins 14 bytes after the hole; reading from there shows that the append
  // neither overwrote the first record nor left a gap.
  std::size_t got = file->readAt(block, kHole + records.size()).orThrow();
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(block.data()), got), appended);
  ASSERT_FALSE(file->close());
  fs::remove("story.dat");
}

TEST_F(PosixFileSystemTest, ANewFileIsNeverMadeThroughAName) {
  write("outside", "kept");
  fs::create_symlink(path("outside"), path("story.tmp"));
  // The name is a link to an existing file. Following it would open "outside" for writing, so
  // creation has to fail with EEXIST on the link itself.
  Result<std::unique_ptr<File>> planted = files_.open("story.tmp", OpenMode::CreateNew);
  ASSERT_FALSE(planted);
  EXPECT_EQ(planted.failure().detail().systemError, EEXIST);
  EXPECT_EQ(read("outside"), "kept");
  EXPECT_TRUE(files_.open("fresh", OpenMode::CreateNew));
  // The line above made the file, so the same call now finds the name taken.
  EXPECT_FALSE(files_.open("fresh", OpenMode::CreateNew));
}

TEST_F(PosixFileSystemTest, APrivateFileIsTheOwnersFromItsMaking) {
  // The mask is fixed so that the expected modes don't depend on who runs the test. 022 takes away
  // only write permission for group and others, so 0600 below must come from the mode asked for at
  // creation.
  mode_t previous = ::umask(022);
  // The result is kept and asserted later, because a failing assertion here would leave the test
  // before the old mask is put back.
  bool made =
      files_.open("private", OpenMode::CreatePrivate) && files_.open("open", OpenMode::CreateNew);
  ::umask(previous);
  ASSERT_TRUE(made);
  EXPECT_EQ(files_.status("private").orThrow()->permissions, 0600u);
  EXPECT_EQ(files_.status("open").orThrow()->permissions, 0644u);
  EXPECT_FALSE(files_.open("private", OpenMode::CreatePrivate));  // the name must not exist
}

TEST_F(PosixFileSystemTest, ALockHeldByOneProcessKeepsAnotherOut) {
  write("story.dat", "");
  std::unique_ptr<File> held = files_.open("story.dat", OpenMode::ReadWrite).orThrow();
  ASSERT_FALSE(held->lock(LockKind::Exclusive, kLockWaitLimit));
  auto otherProcessGetsIt = [&] {
    pid_t child = fork();
    if (child == 0) {
      PosixFileSystem own;
      Result<bool> taken =
          own.open("story.dat", OpenMode::Read).orThrow()->tryLock(LockKind::Shared);
      _exit(taken && *taken ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  EXPECT_FALSE(otherProcessGetsIt());
  held->unlock();
  EXPECT_TRUE(otherProcessGetsIt());
}

using namespace std::chrono_literals;

#ifdef SYS_fcntl64
constexpr long kFcntlCall = SYS_fcntl64;
#else
constexpr long kFcntlCall = SYS_fcntl;
#endif

// True once the thread `tid` of this process is in fcntl (its lock wait);
// under qemu-user, whose /proc shows qemu's own calls, at once.
bool awaitInLockWait(pid_t tid) {
  if (std::getenv("YARNSPIN_UNDER_QEMU")) return true;
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(path);
    long number = -1;
    if (in >> number && number == kFcntlCall) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

std::chrono::nanoseconds threadCpuTime() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// A break that the test records; `onCheck`, when set, runs at a check that
// finds none, as a signal arriving just after that look would.
class TestBreak final : public BreakWatch {
 public:
  void check() override {
    if (broken.load()) throw HostBreak{};
    if (onCheck) std::exchange(onCheck, nullptr)();
  }
  bool stopAtOnce() const noexcept override { return false; }
  std::atomic<bool> broken{false};
  std::function<void()> onCheck;
};

// Another holder keeps story.dat's lock: another open file, which holds
// its own lock as another program would.
class LockWaitTest : public PosixFileSystemTest {
 protected:
  void SetUp() override {
    write("story.dat", "");
    holder_ = files_.open("story.dat", OpenMode::ReadWrite).orThrow();
    ASSERT_FALSE(holder_->lock(LockKind::Exclusive, kLockWaitLimit));
  }
  std::unique_ptr<File> holder_;
};

TEST_F(LockWaitTest, AWaitThatTheHolderOutlastsEndsAtItsLimitHavingUsedNoCpu) {
  std::unique_ptr<File> waiter = files_.open("story.dat", OpenMode::Append).orThrow();
  const auto start = std::chrono::steady_clock::now();
  const auto cpuBefore = threadCpuTime();
  Failure failed = waiter->lock(LockKind::Shared, 300ms);
  const auto cpuUsed = threadCpuTime() - cpuBefore;
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->code(), ErrorCode::PermissionDenied);
  EXPECT_EQ(failed->detail().reason, "the lock was busy for 300 ms");
  EXPECT_EQ(failed->detail().label, "story.dat");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  // A wait that looked again and again would use the whole 300 ms.
  EXPECT_LT(cpuUsed, 30ms) << "CPU used while the lock was busy";
  EXPECT_FALSE(waiter->tryLock(LockKind::Shared).orThrow()) << "the lock was taken after all";
}

TEST_F(LockWaitTest, AWaitTakesTheLockOnceTheHolderLetsGo) {
  std::unique_ptr<File> waiter = files_.open("story.dat", OpenMode::Append).orThrow();
  std::atomic<pid_t> waiterThread{0};
  auto waited = std::async(std::launch::async, [&] {
    waiterThread = static_cast<pid_t>(::syscall(SYS_gettid));
    return waiter->lock(LockKind::Exclusive, kLockWaitLimit);
  });
  while (waiterThread.load() == 0) std::this_thread::yield();
  EXPECT_TRUE(awaitInLockWait(waiterThread));
  holder_->unlock();
  ASSERT_EQ(waited.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(waited.get());
  EXPECT_FALSE(holder_->tryLock(LockKind::Shared).orThrow()) << "the waiter does not hold it";
}

// The call ends while a door waits for the lock: the caller hangs up (the
// line tells), or a signal comes (the break's handler tells). The wait ends
// at once with what ends the run, the lock not taken.
TEST_F(LockWaitTest, TheCallsEndEndsTheWait) {
  struct Case {
    const char* name;
    std::function<void(CallEndSignal&, TestBreak&)> end;
    std::string outcome;
  };
  const Case cases[] = {
      {"CallerHangsUp", [](CallEndSignal& ends, TestBreak&) { ends.callerGone(kConnectionClosed); },
       std::string(kConnectionClosed)},
      {"HostSignal",
       [](CallEndSignal& ends, TestBreak& breaks) {
         breaks.broken = true;
         ends.signalled();
       },
       "break"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestBreak breaks;
    CallEndSignal ends(breaks);
    PosixFileSystem files(&ends);
    std::unique_ptr<File> waiter = files.open("story.dat", OpenMode::Append).orThrow();
    std::atomic<pid_t> waiterThread{0};
    auto waited = std::async(std::launch::async, [&]() -> std::string {
      waiterThread = static_cast<pid_t>(::syscall(SYS_gettid));
      try {
        return waiter->lock(LockKind::Exclusive, kLockWaitLimit) ? "failed" : "locked";
      } catch (const CallerGone& gone) {
        return gone.reason;
      } catch (const HostBreak&) {
        return "break";
      }
    });
    while (waiterThread.load() == 0) std::this_thread::yield();
    EXPECT_TRUE(awaitInLockWait(waiterThread));
    const auto ended = std::chrono::steady_clock::now();
    c.end(ends, breaks);
    if (waited.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "the wait went on after the call's end";
      holder_->unlock();
    }
    EXPECT_EQ(waited.get(), c.outcome);
    EXPECT_LT(std::chrono::steady_clock::now() - ended, 1s);
  }
}

// An end that comes after the waiter's last look and before its fcntl (the
// signal is taken there, outside the call) still ends the wait: the
// interruption repeats until the waiter has left.
TEST_F(LockWaitTest, AnEndBetweenTheLookAndTheWaitStillEndsIt) {
  TestBreak breaks;
  CallEndSignal ends(breaks);
  breaks.onCheck = [&] {
    breaks.broken = true;
    ends.signalled();
    ::getppid();  // a system call's return, where the signal is taken
  };
  PosixFileSystem files(&ends);
  std::unique_ptr<File> waiter = files.open("story.dat", OpenMode::Append).orThrow();
  auto waited = std::async(std::launch::async, [&] {
    try {
      waiter->lock(LockKind::Exclusive, kLockWaitLimit);
    } catch (const HostBreak&) {
      return true;
    }
    return false;
  });
  if (waited.wait_for(1s) != std::future_status::ready) {
    ADD_FAILURE() << "the wait went on after the call's end";
    holder_->unlock();
  }
  EXPECT_TRUE(waited.get()) << "the wait did not end with the break";
}

TEST_F(PosixFileSystemTest, ListingNamesEveryEntry) {
  write("a", "");
  write(".hidden", "");
  fs::create_directory("sub");
  std::vector<std::string> names = files_.list(".").orThrow();
  // The order of directory entries is unspecified, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  // Hidden files and subdirectories are listed, but "." and ".." are not.
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "a", "sub"}));
}

// A directory whose names cannot be made durable is a failure that names it;
// one that can is none.
TEST_F(PosixFileSystemTest, ADirectorySyncTellsADirectoryThatCannotBeSynced) {
  fs::create_directory("sub");
  EXPECT_FALSE(files_.syncDirectory("."));
  EXPECT_FALSE(files_.syncDirectory("sub"));
  Failure gone = files_.syncDirectory("gone");
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->code(), ErrorCode::PathNotFound);
  EXPECT_EQ(gone->detail().subject, fs::canonical(dir_).string() + "/gone");
}

}  // namespace
}  // namespace yarnspin
