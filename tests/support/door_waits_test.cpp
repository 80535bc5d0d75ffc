// SPDX-License-Identifier: MIT
// The harness's look at a door's waits tells them apart: a process that
// sleeps somewhere else is not at the wait a test names, and a signal meant
// for a wait that never comes fails the test.
#include "tests/support/door_waits.h"

#include <fcntl.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <linux/futex.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "host/unique_fd.h"

namespace yarnspin::testing {
namespace {

// A child process that blocks (or spins) as `block` does, killed at the end.
class Child {
 public:
  explicit Child(void (*block)()) {
    pid_ = fork();
    if (pid_ == 0) {
      block();
      _exit(0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (status_) return;
    kill(pid_, SIGKILL);
    reap();
  }
  pid_t pid() const { return pid_; }
  // Waits for the child to end; its wait status.
  int reap() {
    int status = 0;
    if (!status_ && waitpid(pid_, &status, 0) == pid_) status_ = status;
    return status_.value_or(-1);
  }

 private:
  pid_t pid_;
  std::optional<int> status_;
};

// The pipe and the locked file that the children block on; made before the
// fork, so that a child only makes system calls.
int gPipe[2] = {-1, -1};
std::string gLockedFile;

void pollPipe() {
  pollfd fd = {gPipe[0], POLLIN, 0};
  ::poll(&fd, 1, -1);
}
void waitOnACondition() {
  std::uint32_t word = 0;
  syscall(SYS_futex, &word, FUTEX_WAIT_BITSET_PRIVATE, 0, nullptr, nullptr, FUTEX_BITSET_MATCH_ANY);
}
void waitOnAMutex() {
  std::uint32_t word = 0;
  syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
}
void waitForTheLock() {
  int fd = ::open(gLockedFile.c_str(), O_RDWR);
  struct flock request = {};
  request.l_type = F_WRLCK;
  request.l_whence = SEEK_SET;
  ::fcntl(fd, F_OFD_SETLKW, &request);
}
void readStandardInput() {
  dup2(gPipe[0], STDIN_FILENO);
  char byte;
  [[maybe_unused]] ssize_t n = ::read(STDIN_FILENO, &byte, 1);
}
void writeToAFullPipe() {
  static char block[4096] = {};
  for (;;) {
    if (::write(gPipe[1], block, sizeof block) < 0) return;
  }
}
void sleepAWhile() {
  timespec hour = {3600, 0};
  nanosleep(&hour, nullptr);
}
void spin() {
  for (std::uint64_t turns = 0;; ++turns) asm volatile("" : : "r"(turns));
}

struct WaitCase {
  const char* name;
  void (*block)();
  std::optional<Wait> at;  // the one wait it is at, if any
  friend void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }
};

class DoorWaitTest : public ::testing::TestWithParam<WaitCase> {
 protected:
  void SetUp() override {
    if (std::getenv("YARNSPIN_UNDER_QEMU"))
      GTEST_SKIP() << "under qemu-user: /proc/PID/syscall shows qemu's own calls";
    ASSERT_EQ(pipe2(gPipe, O_CLOEXEC), 0);
    gLockedFile = (std::filesystem::temp_directory_path() /
                   ("yarnspin-lock-" + std::to_string(getpid()) + "-" + GetParam().name))
                      .string();
    lock_.reset(::open(gLockedFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    struct flock request = {};
    request.l_type = F_WRLCK;
    request.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(lock_.get(), F_OFD_SETLK, &request), 0);
  }
  void TearDown() override {
    lock_.reset();
    if (!gLockedFile.empty()) std::filesystem::remove(gLockedFile);
    for (int& fd : gPipe) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  }

 private:
  UniqueFd lock_;
};

// Sleeping is not enough: only the named call counts, and each is told
// from the others.
TEST_P(DoorWaitTest, FindsAProcessOnlyAtItsOwnWait) {
  const WaitCase& c = GetParam();
  Child child(c.block);
  if (c.at) {
    EXPECT_TRUE(awaitDoorWaiting(child.pid(), *c.at, 10s)) << doorThreadCall(child.pid());
  } else {
    // Settled where it blocks (or spinning), it is looked at for a while.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    auto settled = [&] {
      std::vector<ThreadStatus> threads = threadsOf(child.pid());
      return c.block == spin || (!threads.empty() && threads[0].state == 'S');
    };
    while (!settled() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(settled());
  }
  for (Wait other : {Wait::OnTheLine, Wait::ForALock, Wait::ForAHostKey}) {
    if (c.at == other) continue;
    EXPECT_FALSE(awaitDoorWaiting(child.pid(), other, 100ms))
        << "taken for wait " << static_cast<int>(other) << ": " << doorThreadCall(child.pid());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, DoorWaitTest,
    ::testing::Values(WaitCase{"PollOnTheLine", pollPipe, Wait::OnTheLine},
                      WaitCase{"ConditionVariable", waitOnACondition, Wait::OnTheLine},
                      WaitCase{"FileLock", waitForTheLock, Wait::ForALock},
                      WaitCase{"ReadOfStandardInput", readStandardInput, Wait::ForAHostKey},
                      WaitCase{"Mutex", waitOnAMutex, std::nullopt},
                      WaitCase{"WriteToAFullPipe", writeToAFullPipe, std::nullopt},
                      WaitCase{"Sleep", sleepAWhile, std::nullopt},
                      WaitCase{"Running", spin, std::nullopt}),
    [](const ::testing::TestParamInfo<WaitCase>& p) { return std::string(p.param.name); });

TEST(SignalWhenWaiting, FailsTheTestWhenTheWaitNeverComes) {
  if (std::getenv("YARNSPIN_UNDER_QEMU"))
    GTEST_SKIP() << "under qemu-user: /proc/PID/syscall shows qemu's own calls";
  Child child(waitOnAMutex);
  EXPECT_NONFATAL_FAILURE(signalWhenWaiting(child.pid(), SIGTERM), "never waited");
  // The signal went all the same, so that the run still ends.
  int status = child.reap();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
}

}  // namespace
}  // namespace yarnspin::testing
