// SPDX-License-Identifier: MIT
#include "bench/bench_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

// Starts programs as child processes, talks to them as the caller over a descriptor, and reads the
// kernel's figures about them. Waits with a time limit fix a deadline once and give each poll only
// what is left of it, so that interruptions do not lengthen them. Bytes received beyond what a
// call asked for stay in CallerEnd::unread_, and the next readUntil, expect or take uses them
// first. A step that cannot go on throws through fail(), and the destructors of Child and TempDir
// then clean up. The variable declared here is the environment that children inherit, before the
// changes asked for.
extern char** environ;

namespace yarnspin::bench {
namespace {

namespace fs = std::filesystem;

// Past the deadline this gives 0, with which poll only looks and returns; a negative number would
// make it wait without end. The cap, about 12 days, keeps the count within an int.
int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// The whole of a small /proc file, or an empty string when it is gone.
std::string readProcFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return {};
  std::string bytes;
  char buffer[4096];
  // Files in /proc report a size of 0, so the only way to get the whole is to read until nothing
  // more comes.
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

// The number after "key:" in a "key: value" listing, or 0.
std::uint64_t keyedValue(std::string_view listing, std::string_view key) {
  std::size_t at = 0;
  while (at < listing.size()) {
    std::size_t end = listing.find('\n', at);
    if (end == std::string_view::npos) end = listing.size();
    std::string_view line = listing.substr(at, end - at);
    // The key must start the line and be followed by the colon, so "voluntary_ctxt_switches" does
    // not match the "nonvoluntary_ctxt_switches" line.
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ':') {
      // strtoull skips the blanks before the number and stops at the unit: "VmHWM:  1234 kB" gives
      // 1234.
      return std::strtoull(std::string(line.substr(key.size() + 1)).c_str(), nullptr, 10);
    }
    at = end + 1;
  }
  return 0;
}

// Drops each inherited entry whose name is among the changes, then adds the changes that have a
// '='. With "TERM=xterm" inherited, "TERM=dumb" replaces it and "TERM" alone leaves none.
std::vector<std::string> changedEnvironment(const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    bool replaced = std::any_of(changes.begin(), changes.end(), [&](const std::string& change) {
      return nameOf(change) == nameOf(entry);
    });
    if (!replaced) env.push_back(entry);
  }
  for (const std::string& change : changes) {
    if (change.find('=') != std::string::npos) env.push_back(change);
  }
  return env;
}

}  // namespace

void fail(const std::string& what) {
  throw BenchFailure(what);
}

double secondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

Pty::Pty() {
  int master = -1;
  int line = -1;
  if (openpty(&master, &line, nullptr, nullptr, nullptr) != 0) fail("openpty failed");
  master_.reset(master);
  line_.reset(line);
  // Without this flag a child would inherit both ends, and closing the master here would no longer
  // hang up the line.
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(line, F_SETFD, FD_CLOEXEC);
  // Raw mode passes bytes unchanged: no echo, no newline translation, no signals from control
  // characters.
  termios raw{};
  tcgetattr(line, &raw);
  cfmakeraw(&raw);
  tcsetattr(line, TCSANOW, &raw);
  linePath_ = ttyname(line);
}

SocketPair::SocketPair() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) fail("socketpair failed");
  caller_.reset(ends[0]);
  line_.reset(ends[1]);
}

Child::Child(const SpawnOptions& options) {
  if (options.argv.empty()) fail("nothing to start");
  std::vector<std::string> env = changedEnvironment(options.environment);
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = options.argv;
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int output = options.outputPath.empty() ? ::open("/dev/null", O_WRONLY | O_CLOEXEC)
                                          : ::open(options.outputPath.c_str(),
                                                   O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (output < 0) fail("cannot open " + options.outputPath);
  pid_ = fork();
  if (pid_ < 0) fail("fork failed");
  if (pid_ == 0) {
    setsid();
    int input = ::open("/dev/null", O_RDONLY);
    dup2(input, STDIN_FILENO);
    if (!options.stdoutDevice.empty()) {
      int device = ::open(options.stdoutDevice.c_str(), O_WRONLY | O_NOCTTY);
      if (device < 0) _exit(126);
      dup2(device, STDOUT_FILENO);
    } else {
      dup2(output, STDOUT_FILENO);
    }
    dup2(output, STDERR_FILENO);
    if (options.handedFd >= 0) {
      // dup2 of a descriptor onto itself leaves its close-on-exec flag set.
      if (options.handedFd == kHandedFd) {
        fcntl(kHandedFd, F_SETFD, 0);
      } else if (dup2(options.handedFd, kHandedFd) < 0) {
        _exit(126);
      }
    }
    if (chdir(options.workingDir.c_str()) != 0) _exit(126);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  ::close(output);
}

Child::~Child() {
  // Once reaped, the pid may belong to another process, which the kill would hit.
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
  }
}

// Looks for the exit before it looks at the clock, so a program that has already ended is accepted
// even with a timeout of 0.
rusage Child::wait(milliseconds timeout, bool checkStatus) {
  auto deadline = Clock::now() + timeout;
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  UniqueFd owned(pidfd);
  for (;;) {
    int status = 0;
    rusage usage{};
    pid_t done = wait4(pid_, &status, WNOHANG, &usage);
    if (done == pid_) {
      // Set before the checks below can throw, so that the destructor leaves the pid alone.
      reaped_ = true;
      if (!checkStatus) return usage;
      if (!WIFEXITED(status)) fail("a program died of signal " + std::to_string(WTERMSIG(status)));
      if (WEXITSTATUS(status) != 0)
        fail("a program exited with status " + std::to_string(WEXITSTATUS(status)));
      return usage;
    }
    if (Clock::now() >= deadline) fail("a program did not exit in time");
    // A pidfd becomes readable when the process ends, which wakes poll at once; where the kernel
    // offers none, the loop looks every 5 ms.
    if (pidfd >= 0) {
      pollfd fd = {pidfd, POLLIN, 0};
      ::poll(&fd, 1, remainingMs(deadline));
    } else {
      std::this_thread::sleep_for(milliseconds(5));
    }
  }
}

void Child::signal(int signo) const {
  ::kill(pid_, signo);
}

Counters sampleCounters(pid_t pid) {
  Counters c;
  clockid_t clock;
  timespec now{};
  if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &now) != 0)
    fail("cannot read the CPU clock of process " + std::to_string(pid));
  c.cpuNs = static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;

  const std::string proc = "/proc/" + std::to_string(pid);
  std::string stat = readProcFile(proc + "/stat");
  // The program's name stands in parentheses and may itself hold spaces or ')', so the fields are
  // counted from the last one.
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos) fail("cannot read " + proc + "/stat");
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  // The first field after the name is number 3; 14 and 15 are the user and system time.
  for (int i = 3; fields >> field && i <= 15; ++i) {
    if (i == 14 || i == 15) c.cpuTicks += std::stol(field);
  }

  std::string io = readProcFile(proc + "/io");
  if (io.empty()) fail("cannot read " + proc + "/io");
  c.writeCalls = keyedValue(io, "syscw");
  c.readCalls = keyedValue(io, "syscr");
  c.bytesWritten = keyedValue(io, "wchar");
  c.peakKb = static_cast<long>(keyedValue(readProcFile(proc + "/status"), "VmHWM"));

  // The kernel lists context switches per thread, so they are added up over the threads present
  // now. One that ends before its file is read adds 0.
  if (DIR* tasks = opendir((proc + "/task").c_str())) {
    while (dirent* entry = readdir(tasks)) {
      if (entry->d_name[0] == '.') continue;
      std::string status = readProcFile(proc + "/task/" + entry->d_name + "/status");
      c.switches += keyedValue(status, "voluntary_ctxt_switches") +
                    keyedValue(status, "nonvoluntary_ctxt_switches");
    }
    closedir(tasks);
  }
  return c;
}

CounterDelta operator-(const Counters& after, const Counters& before) {
  auto diff = [](std::uint64_t a, std::uint64_t b) {
    // Converted before subtracting because a count can fall, as when a thread ends between
    // samples: 90 after 100 gives -10, where unsigned numbers would wrap.
    return static_cast<double>(a) - static_cast<double>(b);
  };
  // The values are matched to CounterDelta's fields by position, so both orders must change
  // together.
  return CounterDelta{
      static_cast<double>(after.cpuNs - before.cpuNs), after.cpuTicks - before.cpuTicks,
      diff(after.writeCalls, before.writeCalls),       diff(after.readCalls, before.readCalls),
      diff(after.bytesWritten, before.bytesWritten),   diff(after.switches, before.switches)};
}

CounterDelta& operator+=(CounterDelta& sum, const CounterDelta& more) {
  sum.cpuNs += more.cpuNs;
  sum.cpuTicks += more.cpuTicks;
  sum.writeCalls += more.writeCalls;
  sum.readCalls += more.readCalls;
  sum.bytesWritten += more.bytesWritten;
  sum.switches += more.switches;
  return sum;
}

double cpuNsOf(const rusage& usage) {
  auto ns = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_usec) * 1e3;
  };
  return ns(usage.ru_utime) + ns(usage.ru_stime);
}

void CallerEnd::send(std::string_view bytes) {
  // A write may take only part of the bytes; the rest goes out on the next turn.
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("cannot send to the program under test");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Makes one attempt to add to unread_. True means "look again", even when an interruption brought
// no bytes; false means that time ran out, the line ended or the read failed. Callers give up only
// when the deadline has passed as well.
bool CallerEnd::fill(Clock::time_point deadline) {
  pollfd fd = {fd_, POLLIN, 0};
  int ready = ::poll(&fd, 1, remainingMs(deadline));
  if (ready < 0 && errno == EINTR) return true;
  if (ready <= 0) return false;
  char buffer[65536];
  ssize_t n = ::read(fd_, buffer, sizeof buffer);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) return false;
  unread_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

std::string CallerEnd::readUntil(std::string_view marker, milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  std::size_t searched = 0;
  for (;;) {
    // Steps back by the marker's length, so that a marker split between two reads is found: with
    // "abc" and 10 bytes searched that end in "ab", the next search starts at 7 and finds it at 8.
    std::size_t from = searched > marker.size() ? searched - marker.size() : 0;
    std::size_t at = unread_.find(marker, from);
    if (at != std::string::npos) {
      std::string out = unread_.substr(0, at + marker.size());
      unread_.erase(0, at + marker.size());
      return out;
    }
    searched = unread_.size();
    if (!fill(deadline) && Clock::now() >= deadline) {
      std::string tail = unread_.size() > 400 ? unread_.substr(unread_.size() - 400) : unread_;
      std::string message = "the bytes ";
      message.append(printable(marker)).append(" did not arrive; the last were ");
      fail(message.append(printable(tail)));
    }
  }
}

void CallerEnd::expect(std::string_view expected, milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (unread_.size() < expected.size()) {
    // Stops at the first wrong byte instead of waiting out the timeout; the comparison after the
    // loop reports it, and a short answer too.
    if (unread_.compare(0, unread_.size(), expected.substr(0, unread_.size())) != 0) break;
    if (!fill(deadline) && Clock::now() >= deadline) break;
  }
  if (unread_.compare(0, expected.size(), expected) != 0) {
    std::string message = "expected ";
    message.append(printable(expected)).append(", got ");
    fail(message.append(printable(unread_.substr(0, expected.size() + 40))));
  }
  unread_.erase(0, expected.size());
}

std::size_t CallerEnd::take(char* out, std::size_t capacity, Clock::time_point deadline) {
  // With nothing left over, the bytes go straight into `out`. Leftovers are handed out first,
  // without waiting, to keep the order of arrival. A count of 0 can also mean that the line ended
  // or failed.
  if (unread_.empty()) {
    pollfd fd = {fd_, POLLIN, 0};
    for (;;) {
      int ready = ::poll(&fd, 1, remainingMs(deadline));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return 0;
      ssize_t n = ::read(fd_, out, capacity);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return 0;
      return static_cast<std::size_t>(n);
    }
  }
  std::size_t count = std::min(capacity, unread_.size());
  std::memcpy(out, unread_.data(), count);
  unread_.erase(0, count);
  return count;
}

TempDir::TempDir(const std::string& base) {
  std::string pattern = base + "/yarnspin-bench-XXXXXX";
  // mkdtemp replaces the X's in place, so `pattern` then holds the real path.
  if (!mkdtemp(pattern.data())) fail("cannot make a directory under " + base);
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error code remove_all does not throw for a file it cannot remove, which matters as
  // this may run while a BenchFailure is on its way up.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void writeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) fail("cannot write " + path);
}

std::uint64_t fileSize(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) fail("cannot stat " + path);
  return static_cast<std::uint64_t>(info.st_size);
}

bool sameContents(const std::string& a, const std::string& b) {
  if (fileSize(a) != fileSize(b)) return false;
  std::ifstream first(a, std::ios::binary);
  std::ifstream second(b, std::ios::binary);
  std::vector<char> x(1 << 16);
  std::vector<char> y(1 << 16);
  while (first && second) {
    first.read(x.data(), static_cast<std::streamsize>(x.size()));
    second.read(y.data(), static_cast<std::streamsize>(y.size()));
    // The last block is usually short, so the counts are compared and only the bytes really read.
    if (first.gcount() != second.gcount() ||
        std::memcmp(x.data(), y.data(), static_cast<std::size_t>(first.gcount())) != 0)
      return false;
  }
  // A file that could not be read to its end leaves eof unset and counts as different.
  return first.eof() && second.eof();
}

MinMedian minMedian(std::vector<double> values) {
  if (values.empty()) fail("no values to summarise");
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  // An even count takes the mean of the middle two: 1, 2, 3, 4 gives 2.5.
  double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {values.front(), median};
}

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) fail("no values for a percentile");
  std::sort(values.begin(), values.end());
  // Five values and a fraction of 0.5 give 2.5, rounded up to the third smallest. The clamp turns
  // rank 0, from a fraction of 0, into the smallest value.
  auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(values.size())));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

}  // namespace yarnspin::bench
