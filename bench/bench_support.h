// SPDX-License-Identifier: MIT
// What the benchmark driver needs of the host: a pty to play the caller on,
// child processes started in a directory with their own environment, and the
// kernel's counters of a running process (CPU time, write and read calls,
// context switches, peak memory).
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/unique_fd.h"
#include "testing/printable.h"

namespace yarnspin::bench {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A step that went wrong: the benchmark cannot go on, and its figures would
// mean nothing. Thrown by fail(); main reports it and exits with status 1,
// after the programs under test are killed and the boards removed.
struct BenchFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};
[[noreturn]] void fail(const std::string& what);

// Seconds between two readings of the steady clock.
double secondsBetween(Clock::time_point from, Clock::time_point to);

// A new pty in raw mode. The benchmark holds both ends: the master is the
// caller's side, the slave stays open so that the line exists while the
// program under test opens and closes it by name.
class Pty {
 public:
  Pty();
  int caller() const { return master_.get(); }
  const std::string& linePath() const { return linePath_; }

 private:
  UniqueFd master_;
  UniqueFd line_;
  std::string linePath_;
};

struct SpawnOptions {
  std::vector<std::string> argv;
  std::string workingDir = ".";
  // Environment changes: "NAME=value" sets, "NAME" alone removes.
  std::vector<std::string> environment = {};
  // Standard output and error go here (created); empty means /dev/null.
  std::string outputPath = {};
  // When set, standard output is this device opened by name (and standard
  // error goes to outputPath).
  std::string stdoutDevice = {};
  // When 0 or more, a descriptor of the benchmark's that the program
  // inherits as descriptor kHandedFd (a socket that carries its caller).
  int handedFd = -1;
};

// The descriptor number at which a started program finds `handedFd`.
inline constexpr int kHandedFd = 3;

// A started program, in a session of its own, standard input /dev/null. The
// destructor kills it and waits for it if it is still running.
class Child {
 public:
  explicit Child(const SpawnOptions& options);
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  // Waits for the exit, up to `timeout` (then fails the benchmark); returns
  // the resources the program used, summed over all its threads. With
  // `checkStatus`, fails when the exit status is not 0 or the program died
  // of a signal.
  rusage wait(milliseconds timeout, bool checkStatus = true);
  void signal(int signo) const;

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// The counters of a process, all summed over its threads.
struct Counters {
  std::int64_t cpuNs = 0;          // user + system, from the process's CPU clock
  long cpuTicks = 0;               // user + system from /proc/PID/stat, in clock ticks
  std::uint64_t writeCalls = 0;    // syscw of /proc/PID/io
  std::uint64_t readCalls = 0;     // syscr
  std::uint64_t bytesWritten = 0;  // wchar: every byte handed to write calls
  std::uint64_t switches = 0;      // voluntary + involuntary context switches of every thread
  long peakKb = 0;                 // VmHWM
};
Counters sampleCounters(pid_t pid);

struct CounterDelta {
  double cpuNs = 0;
  long cpuTicks = 0;
  double writeCalls = 0;
  double readCalls = 0;
  double bytesWritten = 0;
  double switches = 0;
};
CounterDelta operator-(const Counters& after, const Counters& before);
CounterDelta& operator+=(CounterDelta& sum, const CounterDelta& more);

// CPU time (user + system) of a finished child, in nanoseconds.
double cpuNsOf(const rusage& usage);

// The caller's end of a pty: what the benchmark sends and the bytes that come
// back, read as they arrive.
class CallerEnd {
 public:
  explicit CallerEnd(int fd) : fd_(fd) {}

  void send(std::string_view bytes);
  // Returns everything received up to and including the first `marker`;
  // fails the benchmark when it does not come within `timeout`.
  std::string readUntil(std::string_view marker, milliseconds timeout = milliseconds(10000));
  // Receives exactly `expected` (fails on any other byte or on a timeout).
  void expect(std::string_view expected, milliseconds timeout = milliseconds(10000));
  // Copies up to `capacity` received bytes into `out`, waiting until
  // `deadline` for the first one; returns the count, 0 at the deadline.
  std::size_t take(char* out, std::size_t capacity, Clock::time_point deadline);

 private:
  bool fill(Clock::time_point deadline);

  int fd_;
  std::string unread_;
};

// A connected AF_UNIX stream socket pair, as a BBS hands one to a door: the
// caller's end stays with the benchmark, the line's end goes to the program
// under test (SpawnOptions::handedFd) and is closed here once it has started.
class SocketPair {
 public:
  SocketPair();
  int caller() const { return caller_.get(); }
  int line() const { return line_.get(); }
  void closeLine() { line_.reset(); }

 private:
  UniqueFd caller_;
  UniqueFd line_;
};

// A new directory under `base` (made by mkdtemp), removed with all it holds
// when the object goes.
class TempDir {
 public:
  explicit TempDir(const std::string& base);
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

void writeFile(const std::string& path, std::string_view bytes);
std::uint64_t fileSize(const std::string& path);
bool sameContents(const std::string& a, const std::string& b);

// The smallest value and the median of `values` (which must not be empty).
struct MinMedian {
  double min = 0;
  double median = 0;
};
MinMedian minMedian(std::vector<double> values);
// The value below which `fraction` of `values` fall (nearest rank).
double percentile(std::vector<double> values, double fraction);

}  // namespace yarnspin::bench
