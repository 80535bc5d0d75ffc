// SPDX-License-Identifier: MIT
// The whole-door benchmark: the built door on a pty (the classic start-up)
// or on a socket pair (host mode, as a BBS hands a door its caller), played
// by this program as its caller, against floor programs that do the same job
// with the least work on the same kind of line (cat into a pty, a page
// writer, a one-thread echo, cp + sync, N processes that each append and
// fdatasync a record under a lock). Prints one table; each figure is the
// smallest and the median of several runs, and each ratio compares door and
// floor measured in the same runs.
//
//   door_bench [--runs N] [--story-mib N] [--delete-lines N] [--copy-mib N]
//              [--echo-keys N] [--store-lines N] [--startup-gib N] [--idle-seconds S]
//              [--dir DIR] [--only PART,...] [--strace-check]
//              [--door PATH] [--page-writer PATH] [--echo-floor PATH] [--store-floor PATH]
//
// PART is one of reading, echo, deletion, copy, redraw, startup, idle, storing,
// host-reading, host-echo (the last two in host mode on a socket pair).
// --store-lines is the number of lines stored in each run at each node count,
// shared out among the nodes.
// --strace-check reads the story once with strace -f -c attached to the door
// and prints strace's count of write calls beside /proc/PID/io's.
// host-reading counts the door's sends on its socket with strace -f -c in a
// reading of its own (/proc/PID/io counts no socket calls), when strace is
// installed.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "bench/bench_support.h"
#include "bench/floor_line.h"
#include "bench/story_format.h"
#include "bench/story_maker.h"

namespace yarnspin::bench {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr double kMiB = 1024.0 * 1024.0;
constexpr std::string_view kPassword = "secret";
constexpr std::string_view kTitle = "Bench Story";
constexpr std::string_view kMenuEnd = "Enter Choice\n\r";
constexpr std::string_view kPasswordPrompt = "Enter Password to Continue";
// The main menu's echo of the A that starts the reader.
constexpr std::string_view kReaderStartEcho = "A\n\r";
// Every tenth line of a deletion pass is deleted, the others kept.
constexpr std::uint64_t kDeleteEvery = 10;
// Line entry stores the line after this many echoed keys, so it stays short.
constexpr int kKeysPerEntryLine = 50;
// Time for the door's threads to settle in their waits after a screen arrived.
constexpr milliseconds kSettle = 50ms;
// Each chunk of the reader's output gets this long to arrive.
constexpr milliseconds kChunkTimeout = 30s;
constexpr std::size_t kEventfdWriteBytes = 8;
// Start-ups timed for each story size in each run.
constexpr int kStartUpsPerRun = 3;

struct Config {
  std::string door = YARNSPIN_BENCH_DOOR;
  std::string pageWriter = YARNSPIN_BENCH_PAGE_WRITER;
  std::string echoFloor = YARNSPIN_BENCH_ECHO_FLOOR;
  std::string storeFloor = YARNSPIN_BENCH_STORE_FLOOR;
  std::string base;
  int runs = 5;
  double storyMib = 16;
  std::uint64_t deleteLines = 20000;
  double copyMib = 8;
  int echoKeys = 2000;
  int storeLines = 960;
  double startupGib = 0;
  double idleSeconds = 1;
  bool straceCheck = false;
  // The parts to measure; empty means all of them.
  std::vector<std::string> only;
  bool wants(std::string_view part) const {
    return only.empty() || std::find(only.begin(), only.end(), part) != only.end();
  }
};

constexpr std::array<std::string_view, 10> kParts = {
    "reading", "echo", "deletion", "copy",         "redraw",
    "startup", "idle", "storing",  "host-reading", "host-echo"};
// The node counts that store lines at once.
constexpr std::array<int, 3> kStoringNodes = {1, 4, 16};

// --- The boards -------------------------------------------------------------

void makeBoard(const std::string& dir) {
  writeFile(dir + "/reginfo.txt", std::string(kPassword) + "\r\n");
  writeFile(dir + "/sysfil.loc", dir + "\r\n");
  writeFile(dir + "/story.ttl", std::string(kTitle) + "\r\n");
  std::string drop = "COM1:\r\n19200\r\n";
  for (int line = 3; line <= 9; ++line) drop += "line " + std::to_string(line) + "\r\n";
  drop += "Bench Caller\r\n";
  writeFile(dir + "/door.sys", drop);
  // Host mode's: the caller on the socket the door inherits as descriptor 3.
  writeFile(dir + "/door32.sys", "2\r\n" + std::to_string(kHandedFd) +
                                     "\r\n38400\r\nBench BBS\r\n1\r\nBench Caller\r\n"
                                     "Bench\r\n50\r\n600\r\n1\r\n1\r\n");
}

// The classic start-up's screen bytes as host mode draws them.
std::string hostScreen(std::string_view classic) {
  std::string out;
  for (std::size_t at = 0; at < classic.size();) {
    if (classic.substr(at, kClearScreen.size()) == kClearScreen) {
      out += kHostClearScreen;
      at += kClearScreen.size();
    } else {
      out += classic[at++];
    }
  }
  return out;
}

struct Boards {
  explicit Boards(const Config& config) : root(config.base) {}
  TempDir root;
  std::string reading, small, entry, deletion, copy, huge, floor, storing;
  ReaderOutput readerOutput;
  ReaderOutput hostReaderOutput;
  MadeStory readingStory, smallStory, deletionStory, copyStory, hugeStory;
};

std::string makeBoardDir(const TempDir& root, const std::string& name) {
  std::string dir = root.file(name);
  fs::create_directory(dir);
  makeBoard(dir);
  return dir;
}

// --- The door and the floors on their lines ----------------------------------

// How the caller reaches the program under test: COM1 on a pty (the classic
// start-up), or a socket pair whose end the program inherits (host mode).
enum class Carrier { Pty, Socket };

// The caller's line of one session.
class SessionLine {
 public:
  explicit SessionLine(Carrier carrier) {
    if (carrier == Carrier::Pty) {
      pty_.emplace();
    } else {
      socket_.emplace();
    }
  }
  int caller() const { return pty_ ? pty_->caller() : socket_->caller(); }
  // The socket's end for the program, or -1 on a pty.
  int handed() const { return socket_ ? socket_->line() : -1; }
  // How the program names its line: the pty's path, or the inherited descriptor.
  std::string name() const { return pty_ ? pty_->linePath() : "fd:" + std::to_string(kHandedFd); }
  // Once the program has started: the benchmark's copy of its socket end goes.
  void started() {
    if (socket_) socket_->closeLine();
  }

 private:
  std::optional<Pty> pty_;
  std::optional<SocketPair> socket_;
};

// The door started in a board directory: the classic start-up with COM1 on
// a new pty, or host mode with door32.sys naming the inherited socket.
class DoorSession {
 public:
  DoorSession(const Config& config, const std::string& board, Carrier carrier = Carrier::Pty)
      : line_(carrier), child_(options(config, board, carrier, line_)), caller_(line_.caller()) {
    line_.started();
  }

  CallerEnd& caller() { return caller_; }
  pid_t pid() const { return child_.pid(); }
  Counters sample() const { return sampleCounters(child_.pid()); }
  void awaitMenu() { caller_.readUntil(kMenuEnd); }

  // From the main menu into the sysop menu.
  void enterSysopMenu() {
    caller_.send("C");
    caller_.readUntil(kPasswordPrompt);
    caller_.send(std::string(kPassword) + "\r");
    caller_.readUntil(kMenuEnd);
  }

  // D at the main menu; returns the door's resources over the whole run.
  rusage quit() {
    caller_.send("D");
    caller_.expect("D\n\r");
    return child_.wait(10s);
  }

 private:
  static SpawnOptions options(const Config& config, const std::string& board, Carrier carrier,
                              const SessionLine& line) {
    SpawnOptions spawn{.argv = {config.door},
                       .workingDir = board,
                       .environment = {"YARNSPIN_COM1=" + line.name(), "COMSPEC"},
                       .outputPath = board + "/console.txt",
                       .handedFd = line.handed()};
    if (carrier == Carrier::Socket) {
      spawn.argv.push_back(board + "/door32.sys");
      spawn.environment = {"YARNSPIN_COM1", "COMSPEC"};
    }
    return spawn;
  }

  SessionLine line_;
  Child child_;
  CallerEnd caller_;
};

// A floor program started on a new line of the carrier's kind; returns once
// it is ready.
class FloorSession {
 public:
  explicit FloorSession(std::vector<std::string> argv, Carrier carrier = Carrier::Pty)
      : line_(carrier),
        child_(SpawnOptions{.argv = withLine(std::move(argv), line_.name()),
                            .handedFd = line_.handed()}),
        caller_(line_.caller()) {
    line_.started();
    caller_.expect(kFloorReady);
  }

  CallerEnd& caller() { return caller_; }
  pid_t pid() const { return child_.pid(); }
  rusage wait() { return child_.wait(30s); }

 private:
  // The device is the floor's second argument.
  static std::vector<std::string> withLine(std::vector<std::string> argv, const std::string& line) {
    argv.insert(argv.begin() + (argv.size() > 1 ? 2 : 1), line);
    return argv;
  }

  SessionLine line_;
  Child child_;
  CallerEnd caller_;
};

// --- Reading ----------------------------------------------------------------

class MappedFile {
 public:
  explicit MappedFile(const std::string& path) : size_(fileSize(path)) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) fail("cannot open " + path);
    void* mapped = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (mapped == MAP_FAILED) fail("cannot map " + path);
    data_ = static_cast<const char*>(mapped);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() { ::munmap(const_cast<char*>(data_), size_); }
  std::string_view bytes() const { return {data_, size_}; }

 private:
  std::size_t size_;
  const char* data_ = nullptr;
};

struct ReadingRun {
  double cpuNs = 0;
  double wallS = 0;
  double writeCalls = 0;           // over all pages
  double firstPageWriteCalls = 0;  // from the start key to the first pause
  double eventfdWrites = 0;        // over all pages
  double bytes = 0;                // sent to the caller over all pages
  std::size_t pages = 0;
  long peakKb = 0;
  long cpuTicks = 0;
};

// Plays the caller of the story reader: sends the start key, checks every
// byte that comes back against the expected pages, and sends a key as soon as
// each pause has arrived. The counters run from just before the start key to
// the arrival of the last pause, when the program waits for its last key;
// `atLastPause` runs then, before that key.
ReadingRun playReader(CallerEnd& caller, pid_t pid, const ReaderOutput& output,
                      std::string_view startKey, std::string_view startEcho,
                      const std::function<void()>& atLastPause = {}) {
  MappedFile expected(output.path);
  std::string_view pages = expected.bytes();
  ReadingRun run;
  run.pages = output.pageEnds.size();
  std::vector<char> buffer(1 << 16);

  Counters before = sampleCounters(pid);
  Clock::time_point start = Clock::now();
  caller.send(startKey);
  caller.expect(startEcho);
  std::uint64_t offset = 0;
  for (std::size_t page = 0; page < output.pageEnds.size(); ++page) {
    std::uint64_t end = output.pageEnds[page];
    while (offset < end) {
      auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), end - offset));
      std::size_t got = caller.take(buffer.data(), want, Clock::now() + kChunkTimeout);
      if (got == 0) fail("the reader's output stopped at byte " + std::to_string(offset));
      if (std::memcmp(buffer.data(), pages.data() + offset, got) != 0)
        fail("the reader's output differs from the expected pages near byte " +
             std::to_string(offset));
      offset += got;
    }
    if (page == 0) {
      run.firstPageWriteCalls = (sampleCounters(pid) - before).writeCalls;
    }
    if (page + 1 == output.pageEnds.size()) {
      run.wallS = secondsBetween(start, Clock::now());
      Counters after = sampleCounters(pid);
      CounterDelta used = after - before;
      run.cpuNs = used.cpuNs;
      run.cpuTicks = used.cpuTicks;
      run.writeCalls = used.writeCalls;
      run.bytes = static_cast<double>(startEcho.size() + output.bytes());
      run.eventfdWrites = (used.bytesWritten - run.bytes) / kEventfdWriteBytes;
      run.peakKb = after.peakKb;
      if (atLastPause) atLastPause();
    }
    caller.send(" ");
  }
  return run;
}

const ReaderOutput& readerOutputOn(const Boards& boards, Carrier carrier) {
  return carrier == Carrier::Pty ? boards.readerOutput : boards.hostReaderOutput;
}

ReadingRun readWithDoor(const Config& config, const Boards& boards,
                        Carrier carrier = Carrier::Pty) {
  DoorSession door(config, boards.reading, carrier);
  door.awaitMenu();
  ReadingRun run =
      playReader(door.caller(), door.pid(), readerOutputOn(boards, carrier), "A", kReaderStartEcho);
  door.awaitMenu();
  door.quit();
  return run;
}

ReadingRun readWithPageWriter(const Config& config, const Boards& boards,
                              Carrier carrier = Carrier::Pty) {
  FloorSession writer({config.pageWriter, carrier == Carrier::Pty ? "read" : "host-read",
                       boards.reading + "/story.dat"},
                      carrier);
  ReadingRun run =
      playReader(writer.caller(), writer.pid(), readerOutputOn(boards, carrier), "A", "");
  writer.wait();
  return run;
}

// cat of the reader's bytes into a pty: CPU of the whole cat less that of a
// cat of an empty file, which is its start-up and exit.
double catCpuNs(const std::string& file, std::uint64_t bytes) {
  Pty pty;
  CallerEnd caller(pty.caller());
  Child cat(SpawnOptions{.argv = {"cat", file}, .stdoutDevice = pty.linePath()});
  std::vector<char> buffer(1 << 16);
  std::uint64_t received = 0;
  while (received < bytes) {
    std::size_t got = caller.take(buffer.data(), buffer.size(), Clock::now() + kChunkTimeout);
    if (got == 0) fail("cat's output stopped");
    received += got;
  }
  return cpuNsOf(cat.wait(30s));
}

// Write calls per page if every page leaves in whole 512-byte queues: the
// fewest that the door's transmit queue allows. The first page also carries
// the `startEcho` bytes of the key that started the reader.
double queueWritesPerPage(const ReaderOutput& output, std::uint64_t startEcho) {
  constexpr std::uint64_t kQueue = 512;
  std::uint64_t calls = 0;
  std::uint64_t start = 0;
  for (std::size_t page = 0; page < output.pageEnds.size(); ++page) {
    std::uint64_t bytes = output.pageEnds[page] - start + (page == 0 ? startEcho : 0);
    calls += (bytes + kQueue - 1) / kQueue;
    start = output.pageEnds[page];
  }
  return output.pageEnds.empty()
             ? 0
             : static_cast<double>(calls) / static_cast<double>(output.pageEnds.size());
}

// --- Echo -------------------------------------------------------------------

struct EchoRun {
  std::vector<double> latencyUs;
  CounterDelta counters;  // over the echoed keys only
  double keys = 0;
};

// Types `keys` letters one at a time, each as soon as the last one's echo
// came back, and times each from its write to its echo. With `lineScreen`
// (line entry's screen as the door draws it), the line is stored every 50
// keys (outside the timing and the counters) so that the door's line entry
// never meets its length limit.
EchoRun playEcho(CallerEnd& caller, pid_t pid, int keys, std::string_view lineScreen = {}) {
  EchoRun run;
  run.latencyUs.reserve(static_cast<std::size_t>(keys));
  for (int done = 0; done < keys;) {
    int batch = std::min(kKeysPerEntryLine, keys - done);
    Counters before = sampleCounters(pid);
    for (int i = 0; i < batch; ++i, ++done) {
      char key = static_cast<char>('a' + done % 26);
      char echo = 0;
      Clock::time_point sent = Clock::now();
      caller.send(std::string_view(&key, 1));
      if (caller.take(&echo, 1, Clock::now() + 10s) != 1) fail("no echo came back");
      Clock::time_point back = Clock::now();
      if (echo != key) fail("the echo was " + printable(std::string_view(&echo, 1)));
      run.latencyUs.push_back(std::chrono::duration<double, std::micro>(back - sent).count());
    }
    run.counters += sampleCounters(pid) - before;
    if (!lineScreen.empty()) {
      caller.send("\r");
      caller.expect("\r" + std::string(lineScreen));
    }
  }
  run.keys = keys;
  return run;
}

EchoRun echoWithDoor(const Config& config, const Boards& boards, Carrier carrier = Carrier::Pty) {
  DoorSession door(config, boards.entry, carrier);
  auto onLine = [carrier](std::string_view classic) {
    return carrier == Carrier::Pty ? std::string(classic) : hostScreen(classic);
  };
  const std::string lineScreen = onLine(kLineScreen);
  door.awaitMenu();
  door.caller().send("B");
  door.caller().expect(onLine("B\n\r\f\r\x1b[36m\r" + kLineScreen));
  EchoRun run = playEcho(door.caller(), door.pid(), config.echoKeys, lineScreen);
  door.caller().send("*");
  door.caller().expect("*");
  door.awaitMenu();
  door.quit();
  return run;
}

EchoRun echoWithFloor(const Config& config, Carrier carrier = Carrier::Pty) {
  FloorSession echo({config.echoFloor}, carrier);
  EchoRun run = playEcho(echo.caller(), echo.pid(), config.echoKeys);
  echo.caller().send("*");
  echo.caller().expect("*");
  echo.wait();
  return run;
}

// --- Stored lines from several nodes -----------------------------------------

// Plays one node's caller at line entry: types a short line, waits for its
// echo, then times Enter to the whole next line screen, `lines` times.
void playStores(CallerEnd& caller, int node, int lines, std::vector<double>& latencyUs) {
  for (int i = 0; i < lines; ++i) {
    std::string text = "node " + std::to_string(node) + " line " + std::to_string(i);
    caller.send(text);
    caller.expect(text);
    Clock::time_point sent = Clock::now();
    caller.send("\r");
    caller.expect("\r" + kLineScreen);
    latencyUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
  }
}

// Each node's caller in a thread of its own, all at once; every latency.
template <typename Session>
std::vector<double> storeFromEvery(std::vector<std::unique_ptr<Session>>& nodes, int lines) {
  std::vector<std::vector<double>> each(nodes.size());
  std::vector<std::thread> callers;
  for (std::size_t n = 0; n < nodes.size(); ++n) {
    callers.emplace_back(
        [&, n] { playStores(nodes[n]->caller(), static_cast<int>(n), lines, each[n]); });
  }
  for (std::thread& caller : callers) caller.join();
  std::vector<double> all;
  for (const std::vector<double>& latencies : each)
    all.insert(all.end(), latencies.begin(), latencies.end());
  return all;
}

// `count` doors on one board, each at line entry, storing their share of
// the lines at once.
std::vector<double> storeWithDoors(const Config& config, const Boards& boards, int count) {
  std::vector<std::unique_ptr<DoorSession>> doors;
  for (int n = 0; n < count; ++n) {
    doors.push_back(std::make_unique<DoorSession>(config, boards.storing));
    doors.back()->awaitMenu();
    doors.back()->caller().send("B");
    doors.back()->caller().expect("B\n\r\f\r\x1b[36m\r" + kLineScreen);
  }
  std::vector<double> latencies = storeFromEvery(doors, std::max(1, config.storeLines / count));
  for (auto& door : doors) {
    door->caller().send("*");
    door->caller().expect("*");
    door->awaitMenu();
    door->quit();
  }
  return latencies;
}

std::vector<double> storeWithFloors(const Config& config, const Boards& boards, int count) {
  std::vector<std::unique_ptr<FloorSession>> floors;
  for (int n = 0; n < count; ++n) {
    floors.push_back(std::make_unique<FloorSession>(
        std::vector<std::string>{config.storeFloor, boards.floor + "/stored.dat"}));
  }
  std::vector<double> latencies = storeFromEvery(floors, std::max(1, config.storeLines / count));
  for (auto& floor : floors) {
    floor->caller().send("*");
    floor->caller().expect("*");
    floor->wait();
  }
  return latencies;
}

// --- The deletion pass and its copy -----------------------------------------

struct DeletionRun {
  double cpuNs = 0;
  double wallS = 0;
  double lines = 0;
};

// From the start key to the final question: one key per line as soon as its
// screen has come, Y for every `deleteEvery`th line (none when 0).
DeletionRun playDeletion(CallerEnd& caller, pid_t pid, std::uint64_t lines,
                         std::uint64_t deleteEvery) {
  DeletionRun run;
  Counters before = sampleCounters(pid);
  Clock::time_point start = Clock::now();
  caller.send("B");
  for (std::uint64_t line = 1; line <= lines; ++line) {
    caller.readUntil(kDeletePrompt);
    caller.send(deleteEvery != 0 && line % deleteEvery == 0 ? "Y" : "N");
  }
  caller.readUntil(kSatisfied);
  run.wallS = secondsBetween(start, Clock::now());
  run.cpuNs = (sampleCounters(pid) - before).cpuNs;
  run.lines = static_cast<double>(lines);
  return run;
}

// Copies `from` over `to` and makes it durable, so that no write-back of it
// is left over for a later measurement.
void durableCopy(const std::string& from, const std::string& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  UniqueFd fd(::open(to.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd || ::fsync(fd.get()) != 0) fail("cannot sync " + to);
}

void restoreStory(const std::string& board) {
  durableCopy(board + "/story.orig", board + "/story.dat");
}

DeletionRun deleteWithDoor(const Config& config, const Boards& boards) {
  restoreStory(boards.deletion);
  DoorSession door(config, boards.deletion);
  door.awaitMenu();
  door.enterSysopMenu();
  DeletionRun run =
      playDeletion(door.caller(), door.pid(), boards.deletionStory.lines, kDeleteEvery);
  door.caller().send("N");
  door.caller().readUntil(kMenuEnd);
  door.caller().send("D");
  door.awaitMenu();
  door.quit();
  return run;
}

DeletionRun deleteWithFloor(const Config& config, const Boards& boards) {
  std::string scratch = boards.floor + "/story.tmp";
  FloorSession writer({config.pageWriter, "delete", boards.deletion + "/story.dat", scratch});
  DeletionRun run =
      playDeletion(writer.caller(), writer.pid(), boards.deletionStory.lines, kDeleteEvery);
  writer.caller().send("N");
  writer.caller().expect("N\n\r");
  writer.wait();
  // Both passes kept the same lines: the floor did the door's work.
  if (!sameContents(scratch, boards.deletion + "/story.tmp"))
    fail("the page writer's story.tmp differs from the door's");
  return run;
}

struct CopyRun {
  double doorS = 0;
  double cpSyncS = 0;   // cp, then sync of the new file
  double replaceS = 0;  // cp to a new name, sync it, mv it over the target, sync the directory
  std::uint64_t bytes = 0;
};

double runCommands(const std::vector<std::vector<std::string>>& commands) {
  Clock::time_point start = Clock::now();
  for (const std::vector<std::string>& argv : commands) Child(SpawnOptions{.argv = argv}).wait(60s);
  return secondsBetween(start, Clock::now());
}

// The door's confirmed deletion pass that keeps every line: from the Y to the
// sysop menu after the copy. Then the same story.tmp copied by cp + sync, and
// by cp + sync + mv + sync of the directory (the door's own steps: a durable
// new file renamed over the story).
CopyRun copyWithDoorAndFloor(const Config& config, const Boards& boards) {
  CopyRun run;
  restoreStory(boards.copy);
  {
    DoorSession door(config, boards.copy);
    door.awaitMenu();
    door.enterSysopMenu();
    playDeletion(door.caller(), door.pid(), boards.copyStory.lines, 0);
    Clock::time_point start = Clock::now();
    door.caller().send("Y");
    door.caller().expect("Y\n\r");
    door.caller().readUntil(kMenuEnd, 60s);
    run.doorS = secondsBetween(start, Clock::now());
    door.caller().send("D");
    door.awaitMenu();
    door.quit();
  }
  std::string kept = boards.copy + "/story.tmp";
  if (!sameContents(kept, boards.copy + "/story.dat"))
    fail("after the confirmed pass story.dat is not story.tmp");
  run.bytes = fileSize(kept);

  // The floors replace the same old story that the door replaced.
  std::string target = boards.floor + "/copy.dat";
  std::string fresh = boards.floor + "/.copy.dat.new";
  durableCopy(boards.copy + "/story.orig", target);
  run.cpSyncS = runCommands({{"cp", kept, fresh}, {"sync", fresh}});
  fs::remove(fresh);
  run.replaceS = runCommands(
      {{"cp", kept, fresh}, {"sync", fresh}, {"mv", fresh, target}, {"sync", boards.floor}});
  fs::remove(target);
  return run;
}

// --- Screens under 512 bytes ------------------------------------------------

struct RedrawRun {
  double writeCalls = 0;  // per redraw
  double eventfdWrites = 0;
  double bytes = 0;
};

// An unknown key at the main menu: its echo and the menu drawn again.
RedrawRun menuRedraws(const Config& config, const Boards& boards, int count) {
  DoorSession door(config, boards.small);
  door.awaitMenu();
  std::this_thread::sleep_for(kSettle);
  RedrawRun run;
  double bytes = 0;
  Counters before = door.sample();
  for (int i = 0; i < count; ++i) {
    door.caller().send("x");
    bytes += static_cast<double>(door.caller().readUntil(kMenuEnd).size());
  }
  CounterDelta used = door.sample() - before;
  run.writeCalls = used.writeCalls / count;
  run.eventfdWrites = (used.bytesWritten - bytes) / kEventfdWriteBytes / count;
  run.bytes = bytes / count;
  door.quit();
  return run;
}

// --- Waiting, memory, start-up ----------------------------------------------

struct IdleRun {
  std::vector<std::pair<std::string, CounterDelta>> points;
  CounterDelta total;
  double seconds = 0;
  long smallPeakKb = 0;
};

// Visits the door's waiting points on a small story and watches it wait at
// each: the main menu, a reader pause, line entry, the password prompt, the
// sysop menu, a deletion pass screen and its final question.
IdleRun idleWaits(const Config& config, const Boards& boards) {
  IdleRun run;
  DoorSession door(config, boards.small);
  CallerEnd& caller = door.caller();
  auto watch = [&](const std::string& point, double seconds) {
    std::this_thread::sleep_for(kSettle);
    Counters before = door.sample();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    CounterDelta used = door.sample() - before;
    run.points.emplace_back(point, used);
    run.total += used;
    run.seconds += seconds;
  };
  door.awaitMenu();
  watch("main menu", 2 * config.idleSeconds);
  caller.send("A");
  const std::uint64_t pages = (boards.smallStory.lines + kReaderPageLines - 1) / kReaderPageLines;
  for (std::uint64_t page = 0; page < pages; ++page) {
    caller.readUntil(kPause);
    if (page == 0) watch("reader pause", config.idleSeconds);
    run.smallPeakKb = door.sample().peakKb;
    caller.send(" ");
  }
  door.awaitMenu();
  caller.send("B");
  caller.readUntil(kLineScreen);
  watch("line entry", config.idleSeconds);
  caller.send("*");
  door.awaitMenu();
  caller.send("C");
  caller.readUntil(kPasswordPrompt);
  watch("password prompt", config.idleSeconds);
  caller.send(std::string(kPassword) + "\r");
  caller.readUntil(kMenuEnd);
  watch("sysop menu", config.idleSeconds);
  caller.send("B");
  for (std::uint64_t line = 1; line <= boards.smallStory.lines; ++line) {
    caller.readUntil(kDeletePrompt);
    if (line == 1) watch("deletion screen", config.idleSeconds);
    caller.send("N");
  }
  caller.readUntil(kSatisfied);
  watch("final question", config.idleSeconds);
  caller.send("N");
  caller.readUntil(kMenuEnd);
  caller.send("D");
  door.awaitMenu();
  door.quit();
  return run;
}

// From starting the door to the whole main menu on the caller's screen.
double startUpSeconds(const Config& config, const std::string& board) {
  Clock::time_point start = Clock::now();
  DoorSession door(config, board);
  door.awaitMenu();
  double seconds = secondsBetween(start, Clock::now());
  door.quit();
  return seconds;
}

// --- strace cross-check -----------------------------------------------------

bool allThreadsTraced(pid_t pid) {
  std::error_code error;
  bool any = false;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("TracerPid:", 0) == 0) {
        if (std::stol(line.substr(10)) == 0) return false;
        any = true;
      }
    }
  }
  return any;
}

// The calls of `call` in strace -c's summary, or -1 when it has no such row.
long straceCalls(const std::string& summary, std::string_view call) {
  std::istringstream lines(summary);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string word; words >> word;) fields.push_back(word);
    if (fields.size() >= 5 && fields.back() == call) return std::stol(fields[3]);
  }
  return -1;
}

long straceWrites(const std::string& summary) {
  return straceCalls(summary, "write");
}

std::string readWhole(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Whether `program` is found on the PATH.
bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// strace -f -c counting the calls of the process `pid` and all its threads
// (only `calls`, strace's list of names, when given), its summary to
// `summary`; returns once it traces every thread.
std::unique_ptr<Child> attachStrace(pid_t pid, const std::string& summary,
                                    const std::string& calls = "") {
  std::vector<std::string> argv = {"strace", "-f", "-c", "-o", summary, "-p", std::to_string(pid)};
  if (!calls.empty()) argv.insert(argv.begin() + 3, {"-e", "trace=" + calls});
  auto strace = std::make_unique<Child>(SpawnOptions{.argv = argv});
  auto deadline = Clock::now() + 10s;
  while (!allThreadsTraced(pid)) {
    if (Clock::now() >= deadline) fail("strace did not attach (is ptrace allowed here?)");
    std::this_thread::sleep_for(10ms);
  }
  return strace;
}

// strace detaches on SIGINT, writes its summary and ends by the same signal.
void detachStrace(Child& strace) {
  strace.signal(SIGINT);
  strace.wait(30s, false);
}

// The door's sends on its socket per host-mode reader page: one reading
// with strace -f -c attached from the start key to the last pause.
double hostSendsPerPage(const Config& config, const Boards& boards) {
  DoorSession door(config, boards.reading, Carrier::Socket);
  door.awaitMenu();
  const std::string summary = boards.root.file("host-sends.txt");
  std::unique_ptr<Child> strace = attachStrace(door.pid(), summary, "sendto,sendmsg");
  ReadingRun run = playReader(door.caller(), door.pid(), boards.hostReaderOutput, "A",
                              kReaderStartEcho, [&] { detachStrace(*strace); });
  door.awaitMenu();
  door.quit();
  const std::string text = readWhole(summary);
  const long sends =
      std::max(0L, straceCalls(text, "sendto")) + std::max(0L, straceCalls(text, "sendmsg"));
  return static_cast<double>(sends) / static_cast<double>(run.pages);
}

// One reading of the story with strace -f -c attached to the door, to check
// the write calls counted by /proc/PID/io against strace's count of the same run.
void straceCheck(const Config& config, const Boards& boards) {
  DoorSession door(config, boards.reading);
  door.awaitMenu();
  std::string summary = boards.root.file("strace.txt");
  std::unique_ptr<Child> strace = attachStrace(door.pid(), summary);
  Counters before = door.sample();
  ReadingRun run =
      playReader(door.caller(), door.pid(), boards.readerOutput, "A", kReaderStartEcho);
  door.awaitMenu();
  detachStrace(*strace);
  CounterDelta traced = door.sample() - before;
  door.quit();
  std::string text = readWhole(summary);
  long writes = straceWrites(text);
  std::cout << "strace check, one reading of " << run.pages << " pages under strace -f -c:\n"
            << "  write calls: strace " << writes << ", /proc/PID/io syscw "
            << static_cast<long>(traced.writeCalls) << " (from the start key to the menu after)\n"
            << "  per page (syscw while traced, to the last pause): "
            << run.writeCalls / static_cast<double>(run.pages) << "\n\n"
            << text << "\n";
}

// --- The table --------------------------------------------------------------

std::string number(double v) {
  char text[32];
  double magnitude = std::fabs(v);
  if (magnitude >= 100 || v == std::floor(v)) {
    std::snprintf(text, sizeof text, "%.0f", v);
  } else if (magnitude >= 10) {
    std::snprintf(text, sizeof text, "%.1f", v);
  } else if (magnitude >= 1) {
    std::snprintf(text, sizeof text, "%.2f", v);
  } else {
    std::snprintf(text, sizeof text, "%.3g", v);
  }
  return text;
}

std::string pair(const MinMedian& m, double scale, std::string_view unit) {
  std::string out = number(m.min * scale) + "/" + number(m.median * scale);
  if (!unit.empty()) out.append(" ").append(unit);
  return out;
}

std::string ratio(double door, double floor) {
  if (floor <= 0) return door <= 0 ? "1x" : "-";
  return number(door / floor) + "x";
}

std::string verdict(bool met) {
  return met ? " (met)" : " (not met)";
}

struct Row {
  std::string figure, door, floor, ratio, target;
};

void printTable(const std::vector<Row>& rows) {
  std::cout << "| Figure | Door (min/median) | Floor (min/median) | Ratio | Target |\n"
            << "|---|---|---|---|---|\n";
  for (const Row& row : rows) {
    std::cout << "| " << row.figure << " | " << row.door << " | " << row.floor << " | " << row.ratio
              << " | " << row.target << " |\n";
  }
}

std::string filesystemOf(const std::string& path) {
  struct statfs info {};
  if (statfs(path.c_str(), &info) != 0) return "?";
  switch (static_cast<unsigned long>(info.f_type)) {
    case 0xEF53:
      return "ext4";
    case 0x01021994:
      return "tmpfs";
    case 0x58465342:
      return "xfs";
    case 0x9123683E:
      return "btrfs";
    case 0x794C7630:
      return "overlayfs";
    default:
      return "type " + std::to_string(static_cast<unsigned long>(info.f_type));
  }
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

std::string mib(double bytes) {
  return number(bytes / kMiB) + " MiB";
}

// --- Command line -----------------------------------------------------------

Config parseArguments(int argc, char** argv) {
  Config config;
  const char* tmp = std::getenv("TMPDIR");
  config.base = tmp && *tmp ? tmp : "/tmp";
  std::map<std::string, std::function<void(const std::string&)>> valued = {
      {"--runs", [&](const std::string& v) { config.runs = std::stoi(v); }},
      {"--story-mib", [&](const std::string& v) { config.storyMib = std::stod(v); }},
      {"--delete-lines", [&](const std::string& v) { config.deleteLines = std::stoull(v); }},
      {"--copy-mib", [&](const std::string& v) { config.copyMib = std::stod(v); }},
      {"--echo-keys", [&](const std::string& v) { config.echoKeys = std::stoi(v); }},
      {"--store-lines", [&](const std::string& v) { config.storeLines = std::stoi(v); }},
      {"--startup-gib", [&](const std::string& v) { config.startupGib = std::stod(v); }},
      {"--idle-seconds", [&](const std::string& v) { config.idleSeconds = std::stod(v); }},
      {"--dir", [&](const std::string& v) { config.base = v; }},
      {"--only",
       [&](const std::string& v) {
         std::stringstream parts(v);
         for (std::string part; std::getline(parts, part, ',');) {
           if (std::find(kParts.begin(), kParts.end(), part) == kParts.end())
             fail(
                 "--only takes reading, echo, deletion, copy, redraw, startup, idle, storing, "
                 "host-reading, host-echo");
           config.only.push_back(part);
         }
       }},
      {"--door", [&](const std::string& v) { config.door = v; }},
      {"--page-writer", [&](const std::string& v) { config.pageWriter = v; }},
      {"--echo-floor", [&](const std::string& v) { config.echoFloor = v; }},
      {"--store-floor", [&](const std::string& v) { config.storeFloor = v; }},
  };
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--strace-check") {
      config.straceCheck = true;
    } else if (valued.count(arg) && i + 1 < argc) {
      try {
        valued[arg](argv[++i]);
      } catch (const std::exception&) {
        fail("bad value for " + arg + ": " + argv[i]);
      }
    } else {
      fail("unknown argument " + arg + " (see the head of bench/door_bench.cpp for the arguments)");
    }
  }
  if (config.runs < 1 || config.storyMib <= 0 || config.deleteLines < 1 || config.copyMib <= 0 ||
      config.echoKeys < 1 || config.storeLines < 1 || config.idleSeconds <= 0)
    fail("every count and size must be above 0");
  return config;
}

// Makes the boards and stories that the chosen parts need.
void prepare(const Config& config, Boards& boards) {
  std::cerr << "door_bench: making the stories in " << boards.root.path() << "\n";
  boards.floor = boards.root.file("floor");
  fs::create_directory(boards.floor);

  boards.small = makeBoardDir(boards.root, "small");
  boards.smallStory = makeStoryOfLines(boards.small + "/story.dat", 30, 2);
  // Line entry adds to its story; the small board's story stays as it is.
  boards.entry = makeBoardDir(boards.root, "entry");
  makeStoryOfLines(boards.entry + "/story.dat", 30, 2);

  if (config.wants("reading") || config.wants("startup") || config.wants("host-reading") ||
      config.straceCheck) {
    boards.reading = makeBoardDir(boards.root, "reading");
    boards.readerOutput.path = boards.root.file("reader-pages.bin");
    boards.hostReaderOutput.path = boards.root.file("host-reader-pages.bin");
    boards.hostReaderOutput.clear = kHostClearScreen;
    boards.readingStory =
        makeStory(boards.reading + "/story.dat",
                  StoryShape{.targetBytes = static_cast<std::uint64_t>(config.storyMib * kMiB)},
                  {&boards.readerOutput, &boards.hostReaderOutput});
  }
  if (config.wants("deletion")) {
    boards.deletion = makeBoardDir(boards.root, "deletion");
    boards.deletionStory = makeStoryOfLines(boards.deletion + "/story.orig", config.deleteLines, 3);
  }
  if (config.wants("copy")) {
    // Long lines, so that a copy of several MiB needs a pass of few screens.
    boards.copy = makeBoardDir(boards.root, "copy");
    boards.copyStory =
        makeStory(boards.copy + "/story.orig",
                  StoryShape{.targetBytes = static_cast<std::uint64_t>(config.copyMib * kMiB),
                             .shortestText = 4000,
                             .longestText = 4000,
                             .seed = 4});
  }
  if (config.wants("storing")) {
    // The stored lines go to the end of a small story; the floors' to a file
    // of their own beside it.
    boards.storing = makeBoardDir(boards.root, "storing");
    makeStoryOfLines(boards.storing + "/story.dat", 30, 6);
  }
  if (config.wants("startup") && config.startupGib > 0) {
    boards.huge = makeBoardDir(boards.root, "huge");
    boards.hugeStory = makeStory(
        boards.huge + "/story.dat",
        StoryShape{.targetBytes = static_cast<std::uint64_t>(config.startupGib * kMiB * 1024),
                   .seed = 5});
  }
}

// Every figure's values, one per run.
struct Samples {
  std::vector<double> doorReadCpu, doorReadTicksCpu, writerReadCpu, catCpu;
  std::vector<double> doorReadWall, writerReadWall;
  std::vector<double> doorPageWrites, doorFirstPageWrites, writerPageWrites, doorPageEventfd;
  std::vector<double> largePeak, smallPeak;
  std::vector<double> doorKeyWrites, floorKeyWrites, doorKeyReads, floorKeyReads;
  std::vector<double> doorKeySwitches, floorKeySwitches, doorKeyEventfd, doorKeyCpu, floorKeyCpu;
  std::vector<double> doorEchoMedian, doorEchoP99, floorEchoMedian, floorEchoP99;
  std::vector<double> doorLineCpu, floorLineCpu;
  std::vector<double> doorCopy, cpSyncCopy, replaceCopy;
  std::vector<double> redrawWrites, redrawEventfd, redrawBytes;
  std::vector<double> startSmall, startLarge, startHuge;
  std::vector<double> idleCpu, idleSwitches;
  // For each of kStoringNodes: the p99 and the median of each run.
  std::array<std::vector<double>, kStoringNodes.size()> doorStoreP99, floorStoreP99;
  std::array<std::vector<double>, kStoringNodes.size()> doorStoreMedian, floorStoreMedian;
  std::vector<std::pair<std::string, CounterDelta>> idlePoints;
  // Host mode on a socket pair.
  std::vector<double> hostDoorReadCpu, hostWriterReadCpu, hostDoorReadWall, hostWriterReadWall;
  std::vector<double> hostWriterPageWrites, hostDoorKeyCpu, hostFloorKeyCpu;
  std::optional<double> hostSendsPerPage;  // counted once, when strace is there
  double hostPageBytes = 0;
  double idleSeconds = 0;
  double pageBytes = 0;
  std::uint64_t copyBytes = 0;
};

void measureRound(const Config& config, const Boards& boards, bool withIdle, Samples& s) {
  const double storyMib = static_cast<double>(boards.readingStory.bytes) / kMiB;
  if (config.wants("reading")) {
    ReadingRun door = readWithDoor(config, boards);
    ReadingRun writer = readWithPageWriter(config, boards);
    double pages = static_cast<double>(door.pages);
    s.doorReadCpu.push_back(door.cpuNs / storyMib);
    s.doorReadTicksCpu.push_back(static_cast<double>(door.cpuTicks) * 1e9 /
                                 static_cast<double>(sysconf(_SC_CLK_TCK)) / storyMib);
    s.writerReadCpu.push_back(writer.cpuNs / storyMib);
    s.doorReadWall.push_back(door.wallS / storyMib);
    s.writerReadWall.push_back(writer.wallS / storyMib);
    s.doorPageWrites.push_back(door.writeCalls / pages);
    s.doorFirstPageWrites.push_back(door.firstPageWriteCalls);
    s.doorPageEventfd.push_back(door.eventfdWrites / pages);
    s.writerPageWrites.push_back(writer.writeCalls / pages);
    s.largePeak.push_back(static_cast<double>(door.peakKb));
    s.pageBytes = static_cast<double>(boards.readerOutput.bytes()) / pages;
    double startAndExit = catCpuNs("/dev/null", 0);
    double cat = catCpuNs(boards.readerOutput.path, boards.readerOutput.bytes());
    s.catCpu.push_back(std::max(0.0, cat - startAndExit) / storyMib);
  }
  if (config.wants("host-reading")) {
    ReadingRun door = readWithDoor(config, boards, Carrier::Socket);
    ReadingRun writer = readWithPageWriter(config, boards, Carrier::Socket);
    s.hostDoorReadCpu.push_back(door.cpuNs / storyMib);
    s.hostWriterReadCpu.push_back(writer.cpuNs / storyMib);
    s.hostDoorReadWall.push_back(door.wallS / storyMib);
    s.hostWriterReadWall.push_back(writer.wallS / storyMib);
    s.hostWriterPageWrites.push_back(writer.writeCalls / static_cast<double>(writer.pages));
    s.hostPageBytes =
        static_cast<double>(boards.hostReaderOutput.bytes()) / static_cast<double>(door.pages);
  }
  if (config.wants("host-echo")) {
    EchoRun door = echoWithDoor(config, boards, Carrier::Socket);
    EchoRun floor = echoWithFloor(config, Carrier::Socket);
    s.hostDoorKeyCpu.push_back(door.counters.cpuNs / door.keys);
    s.hostFloorKeyCpu.push_back(floor.counters.cpuNs / floor.keys);
  }
  if (config.wants("echo")) {
    EchoRun door = echoWithDoor(config, boards);
    EchoRun floor = echoWithFloor(config);
    s.doorKeyWrites.push_back(door.counters.writeCalls / door.keys);
    s.floorKeyWrites.push_back(floor.counters.writeCalls / floor.keys);
    s.doorKeyReads.push_back(door.counters.readCalls / door.keys);
    s.floorKeyReads.push_back(floor.counters.readCalls / floor.keys);
    s.doorKeySwitches.push_back(door.counters.switches / door.keys);
    s.floorKeySwitches.push_back(floor.counters.switches / floor.keys);
    s.doorKeyEventfd.push_back((door.counters.bytesWritten - door.keys) / kEventfdWriteBytes /
                               door.keys);
    s.doorKeyCpu.push_back(door.counters.cpuNs / door.keys);
    s.floorKeyCpu.push_back(floor.counters.cpuNs / floor.keys);
    s.doorEchoMedian.push_back(percentile(door.latencyUs, 0.5));
    s.doorEchoP99.push_back(percentile(door.latencyUs, 0.99));
    s.floorEchoMedian.push_back(percentile(floor.latencyUs, 0.5));
    s.floorEchoP99.push_back(percentile(floor.latencyUs, 0.99));
  }
  if (config.wants("deletion")) {
    DeletionRun door = deleteWithDoor(config, boards);
    DeletionRun floor = deleteWithFloor(config, boards);
    s.doorLineCpu.push_back(door.cpuNs / door.lines);
    s.floorLineCpu.push_back(floor.cpuNs / floor.lines);
  }
  if (config.wants("copy")) {
    CopyRun copy = copyWithDoorAndFloor(config, boards);
    s.doorCopy.push_back(copy.doorS);
    s.cpSyncCopy.push_back(copy.cpSyncS);
    s.replaceCopy.push_back(copy.replaceS);
    s.copyBytes = copy.bytes;
  }
  if (config.wants("redraw")) {
    RedrawRun redraw = menuRedraws(config, boards, 200);
    s.redrawWrites.push_back(redraw.writeCalls);
    s.redrawEventfd.push_back(redraw.eventfdWrites);
    s.redrawBytes.push_back(redraw.bytes);
  }
  if (config.wants("startup")) {
    for (int i = 0; i < kStartUpsPerRun; ++i) {
      s.startSmall.push_back(startUpSeconds(config, boards.small));
      s.startLarge.push_back(startUpSeconds(config, boards.reading));
      if (!boards.huge.empty()) s.startHuge.push_back(startUpSeconds(config, boards.huge));
    }
  }
  if (config.wants("storing")) {
    for (std::size_t i = 0; i < kStoringNodes.size(); ++i) {
      std::vector<double> door = storeWithDoors(config, boards, kStoringNodes[i]);
      std::vector<double> floor = storeWithFloors(config, boards, kStoringNodes[i]);
      s.doorStoreP99[i].push_back(percentile(door, 0.99));
      s.floorStoreP99[i].push_back(percentile(floor, 0.99));
      s.doorStoreMedian[i].push_back(percentile(door, 0.5));
      s.floorStoreMedian[i].push_back(percentile(floor, 0.5));
    }
  }
  if (config.wants("idle") && withIdle) {
    IdleRun idle = idleWaits(config, boards);
    s.idleCpu.push_back(idle.total.cpuNs);
    s.idleSwitches.push_back(idle.total.switches);
    s.smallPeak.push_back(static_cast<double>(idle.smallPeakKb));
    s.idleSeconds = idle.seconds;
    if (s.idlePoints.empty()) {
      s.idlePoints = idle.points;
    } else {
      for (std::size_t i = 0; i < s.idlePoints.size(); ++i)
        s.idlePoints[i].second += idle.points[i].second;
    }
  }
}

MinMedian mm(const std::vector<double>& v) {
  return minMedian(v);
}
double med(const std::vector<double>& v) {
  return minMedian(v).median;
}

std::vector<Row> tableRows(const Config& config, const Boards& boards, const Samples& s) {
  std::vector<Row> rows;
  const std::string storySize = mib(static_cast<double>(boards.readingStory.bytes));
  if (config.wants("reading")) {
    rows.push_back({"Reading a " + storySize + " story: CPU per MiB",
                    pair(mm(s.doorReadCpu), 1e-6, "ms"),
                    "cat into a pty: " + pair(mm(s.catCpu), 1e-6, "ms"),
                    ratio(med(s.doorReadCpu), med(s.catCpu)) + " cat", ""});
    rows.push_back(
        {"", "", "page writer: " + pair(mm(s.writerReadCpu), 1e-6, "ms"),
         ratio(med(s.doorReadCpu), med(s.writerReadCpu)) + " page writer",
         "within 3x of the page writer" + verdict(med(s.doorReadCpu) <= 3 * med(s.writerReadCpu))});
    rows.push_back({"Reading: wall time per MiB", pair(mm(s.doorReadWall), 1e3, "ms"),
                    "page writer: " + pair(mm(s.writerReadWall), 1e3, "ms"),
                    ratio(med(s.doorReadWall), med(s.writerReadWall)),
                    "within 1.3x" + verdict(med(s.doorReadWall) <= 1.3 * med(s.writerReadWall))});
    const double queueWrites = queueWritesPerPage(boards.readerOutput, kReaderStartEcho.size());
    rows.push_back({"Write calls per reader page (" + number(s.pageBytes) + " bytes)",
                    pair(mm(s.doorPageWrites), 1, "") + " (" +
                        pair(mm(s.doorFirstPageWrites), 1, "") + " on the first page)",
                    "page writer: " + pair(mm(s.writerPageWrites), 1, "") +
                        "; whole 512-byte queues: " + number(queueWrites),
                    ratio(med(s.doorPageWrites), med(s.writerPageWrites)),
                    number(queueWrites) + " per page, as few as the 512-byte queue allows" +
                        verdict(med(s.doorPageWrites) <= queueWrites + 1e-9)});
  }
  if (config.wants("redraw")) {
    rows.push_back({"Write calls per main-menu redraw (" + number(med(s.redrawBytes)) +
                        " bytes: the key's echo and the menu)",
                    pair(mm(s.redrawWrites), 1, ""), "one write: 1", ratio(med(s.redrawWrites), 1),
                    "1 per screen under 512 bytes" + verdict(med(s.redrawWrites) <= 1)});
  }
  if (config.wants("reading") && config.wants("redraw") && config.wants("echo")) {
    rows.push_back(
        {"Eventfd writes per reader page / menu redraw / echoed key (medians)",
         number(med(s.doorPageEventfd)) + " / " + number(med(s.redrawEventfd)) + " / " +
             number(med(s.doorKeyEventfd)),
         "0 / 0 / 0", "-",
         "none while the device has room" +
             verdict(med(s.doorPageEventfd) + med(s.redrawEventfd) + med(s.doorKeyEventfd) == 0)});
  }
  if (config.wants("echo")) {
    rows.push_back({"Write calls per echoed key",
                    pair(mm(s.doorKeyWrites), 1, "") + " (plus " + number(med(s.doorKeyReads)) +
                        " read calls, " + number(med(s.doorKeySwitches)) + " context switches)",
                    "echo program: " + pair(mm(s.floorKeyWrites), 1, "") + " (plus " +
                        number(med(s.floorKeyReads)) + " read calls, " +
                        number(med(s.floorKeySwitches)) + " context switches)",
                    ratio(med(s.doorKeyWrites), med(s.floorKeyWrites)),
                    "1 per key" + verdict(med(s.doorKeyWrites) <= 1)});
    rows.push_back({"Echo: CPU per key", pair(mm(s.doorKeyCpu), 1e-3, "µs"),
                    "echo program: " + pair(mm(s.floorKeyCpu), 1e-3, "µs"),
                    ratio(med(s.doorKeyCpu), med(s.floorKeyCpu)), ""});
  }
  if (config.wants("deletion")) {
    rows.push_back(
        {"Deletion pass (" + std::to_string(boards.deletionStory.lines) + " lines): CPU per line",
         pair(mm(s.doorLineCpu), 1e-3, "µs"),
         "page writer: " + pair(mm(s.floorLineCpu), 1e-3, "µs"),
         ratio(med(s.doorLineCpu), med(s.floorLineCpu)),
         "within 2x" + verdict(med(s.doorLineCpu) <= 2 * med(s.floorLineCpu))});
  }
  if (config.wants("echo")) {
    rows.push_back({"Echo latency median (" + std::to_string(config.echoKeys) + " keys a run)",
                    pair(mm(s.doorEchoMedian), 1, "µs"),
                    "echo program: " + pair(mm(s.floorEchoMedian), 1, "µs"),
                    ratio(med(s.doorEchoMedian), med(s.floorEchoMedian)), ""});
    rows.push_back({"Echo latency p99", pair(mm(s.doorEchoP99), 1, "µs"),
                    "echo program: " + pair(mm(s.floorEchoP99), 1, "µs"),
                    ratio(med(s.doorEchoP99), med(s.floorEchoP99)),
                    "within 1.1x" + verdict(med(s.doorEchoP99) <= 1.1 * med(s.floorEchoP99))});
  }
  if (config.wants("host-reading")) {
    rows.push_back({"Host mode on a socket pair: reading the " + storySize + " story, CPU per MiB",
                    pair(mm(s.hostDoorReadCpu), 1e-6, "ms"),
                    "page writer: " + pair(mm(s.hostWriterReadCpu), 1e-6, "ms"),
                    ratio(med(s.hostDoorReadCpu), med(s.hostWriterReadCpu)) + " page writer",
                    "within 1.15x of the page writer" +
                        verdict(med(s.hostDoorReadCpu) <= 1.15 * med(s.hostWriterReadCpu))});
    rows.push_back({"Host mode: reading, wall time per MiB",
                    pair(mm(s.hostDoorReadWall), 1e3, "ms"),
                    "page writer: " + pair(mm(s.hostWriterReadWall), 1e3, "ms"),
                    ratio(med(s.hostDoorReadWall), med(s.hostWriterReadWall)), ""});
    const std::string writerWrites =
        "page writer: " + pair(mm(s.hostWriterPageWrites), 1, "") + " write calls";
    const std::string label =
        "Host mode: sends per reader page (" + number(s.hostPageBytes) + " bytes)";
    if (s.hostSendsPerPage) {
      rows.push_back({label, number(*s.hostSendsPerPage) + " (strace -c, one reading)",
                      writerWrites, ratio(*s.hostSendsPerPage, med(s.hostWriterPageWrites)),
                      "1 per page on a stream" +
                          verdict(*s.hostSendsPerPage > 0 && *s.hostSendsPerPage <= 1 + 1e-9)});
    } else {
      rows.push_back(
          {label, "- (strace is not installed)", writerWrites, "-", "1 per page on a stream"});
    }
  }
  if (config.wants("host-echo")) {
    rows.push_back({"Host mode: echo CPU per key", pair(mm(s.hostDoorKeyCpu), 1e-3, "µs"),
                    "echo program: " + pair(mm(s.hostFloorKeyCpu), 1e-3, "µs"),
                    ratio(med(s.hostDoorKeyCpu), med(s.hostFloorKeyCpu)),
                    "within 1.1x of the echo program" +
                        verdict(med(s.hostDoorKeyCpu) <= 1.1 * med(s.hostFloorKeyCpu))});
  }
  if (config.wants("idle")) {
    rows.push_back(
        {"Idle: CPU and context switches over " + number(s.idleSeconds) + " s at " +
             std::to_string(s.idlePoints.size()) + " waiting points",
         pair(mm(s.idleCpu), 1e-3, "µs") + ", " + pair(mm(s.idleSwitches), 1, "switches"),
         "0 µs, 0 switches", "-",
         "0 and 0" + verdict(med(s.idleCpu) == 0 && med(s.idleSwitches) == 0)});
  }
  if (config.wants("idle") && config.wants("reading")) {
    rows.push_back(
        {"Peak memory (VmHWM) after reading " + std::to_string(boards.smallStory.lines) +
             " lines / " + storySize,
         pair(mm(s.smallPeak), 1.0 / 1024, "MB") + " / " + pair(mm(s.largePeak), 1.0 / 1024, "MB"),
         "-", ratio(med(s.largePeak), med(s.smallPeak)) + " large/small",
         "the same for any size" + verdict(med(s.largePeak) <= 1.1 * med(s.smallPeak))});
  }
  if (config.wants("startup")) {
    std::string label = "Start-up to the whole menu: " + std::to_string(boards.smallStory.lines) +
                        " lines / " + storySize;
    std::string door =
        pair(mm(s.startSmall), 1e3, "ms") + " / " + pair(mm(s.startLarge), 1e3, "ms");
    // A start-up takes a few milliseconds, so the machine's noise is large
    // beside it: the smallest times are the ones compared.
    double largest = mm(s.startLarge).min;
    if (!s.startHuge.empty()) {
      label += " / " + mib(static_cast<double>(boards.hugeStory.bytes));
      door += " / " + pair(mm(s.startHuge), 1e3, "ms");
      largest = std::max(largest, mm(s.startHuge).min);
    }
    rows.push_back({label, door, "-",
                    ratio(largest, mm(s.startSmall).min) + " largest/small (mins)",
                    "flat" + verdict(largest <= 1.25 * mm(s.startSmall).min)});
  }
  if (config.wants("copy")) {
    rows.push_back(
        {"Durable copy of " + mib(static_cast<double>(s.copyBytes)) + " (confirmed deletion pass)",
         pair(mm(s.doorCopy), 1e3, "ms"), "cp + sync: " + pair(mm(s.cpSyncCopy), 1e3, "ms"),
         ratio(med(s.doorCopy), med(s.cpSyncCopy)) + " cp + sync", ""});
    // The door also parses every record it copies; the rest is the floor's.
    rows.push_back(
        {"", "", "cp + sync + mv + sync of the directory: " + pair(mm(s.replaceCopy), 1e3, "ms"),
         ratio(med(s.doorCopy), med(s.replaceCopy)) + " the same steps",
         "within 1.5x of the same steps" + verdict(med(s.doorCopy) <= 1.5 * med(s.replaceCopy))});
  }
  if (config.wants("storing")) {
    for (std::size_t i = 0; i < kStoringNodes.size(); ++i) {
      const int nodes = kStoringNodes[i];
      const int lines = std::max(1, config.storeLines / nodes) * nodes;
      rows.push_back(
          {"Stored line, " + std::to_string(nodes) + (nodes == 1 ? " node" : " nodes") +
               " at once (" + std::to_string(lines) +
               " lines a run): p99 from Enter to the next line screen (median)",
           pair(mm(s.doorStoreP99[i]), 1, "µs") + " (" + number(med(s.doorStoreMedian[i])) + ")",
           std::to_string(nodes) +
               " x write + fdatasync under a lock: " + pair(mm(s.floorStoreP99[i]), 1, "µs") +
               " (" + number(med(s.floorStoreMedian[i])) + ")",
           ratio(med(s.doorStoreP99[i]), med(s.floorStoreP99[i])),
           "within 1.5x" + verdict(med(s.doorStoreP99[i]) <= 1.5 * med(s.floorStoreP99[i]))});
    }
  }
  return rows;
}

int run(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  Config config = parseArguments(argc, argv);
  for (const std::string& program :
       {config.door, config.pageWriter, config.echoFloor, config.storeFloor}) {
    if (::access(program.c_str(), X_OK) != 0) fail(program + " is not there: build it first");
  }
  Boards boards(config);
  prepare(config, boards);
  if (config.straceCheck) {
    straceCheck(config, boards);
    return 0;
  }

  std::string loadBefore = loadAverage();
  const int idleRuns = std::min(config.runs, 3);
  Samples samples;
  if (config.wants("host-reading") && onPath("strace")) {
    std::cerr << "door_bench: counting the host-mode reader's sends under strace\n";
    samples.hostSendsPerPage = hostSendsPerPage(config, boards);
  }
  for (int round = 1; round <= config.runs; ++round) {
    std::cerr << "door_bench: run " << round << " of " << config.runs << "\n";
    measureRound(config, boards, round <= idleRuns, samples);
  }

  std::cout << "\nYarnspin door benchmark: " << config.runs << " runs (" << idleRuns
            << " of the idle visit), boards in " << config.base << " (" << filesystemOf(config.base)
            << "), " << std::thread::hardware_concurrency() << " CPUs, load average " << loadBefore
            << " before and " << loadAverage() << " after.\n"
            << "Stories: small " << boards.smallStory.lines << " lines";
  if (boards.readingStory.lines)
    std::cout << ", reading " << boards.readingStory.lines << " lines ("
              << boards.readerOutput.pageEnds.size() << " pages)";
  if (boards.deletionStory.lines)
    std::cout << ", deletion " << boards.deletionStory.lines << " lines";
  if (boards.copyStory.lines)
    std::cout << ", copy " << boards.copyStory.lines << " lines of 4000 bytes";
  if (boards.hugeStory.lines) std::cout << ", start-up " << boards.hugeStory.lines << " lines";
  std::cout << ".\n\n";
  printTable(tableRows(config, boards, samples));
  if (config.wants("reading")) {
    std::cout << "\nReading CPU from the door's /proc/PID/stat ticks instead of its CPU clock: "
              << pair(mm(samples.doorReadTicksCpu), 1e-6, "ms") << " per MiB.\n";
  }
  if (config.wants("idle")) {
    std::cout << "Idle, by waiting point (summed over the idle runs): ";
    for (std::size_t i = 0; i < samples.idlePoints.size(); ++i) {
      const CounterDelta& used = samples.idlePoints[i].second;
      std::cout << (i ? "; " : "") << samples.idlePoints[i].first << " " << number(used.cpuNs / 1e3)
                << " µs, " << number(used.switches) << " switches";
    }
    std::cout << ".\n";
  }
  return 0;
}

}  // namespace
}  // namespace yarnspin::bench

int main(int argc, char** argv) {
  try {
    return yarnspin::bench::run(argc, argv);
  } catch (const yarnspin::bench::BenchFailure& failure) {
    std::cerr << "door_bench: " << failure.what() << std::endl;
    return 1;
  }
}
