// SPDX-License-Identifier: MIT
#include "tests/support/door_harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace yarnspin::testing {
namespace {

namespace fs = std::filesystem;

std::string makeTempDir(const char* prefix) {
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  char* made = mkdtemp(pattern.data());
  if (!made) ADD_FAILURE() << "mkdtemp failed";
  return pattern;
}

}  // namespace

int remainingMs(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

std::vector<std::string> environmentWith(
    const std::map<std::string, std::optional<std::string>>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (!overrides.count(entry.substr(0, entry.find('=')))) env.push_back(entry);
  }
  for (const auto& [key, value] : overrides) {
    if (value) env.push_back(key + "=" + *value);
  }
  return env;
}

Board::Board() : dir_(makeTempDir("yarnspin-board-")) {
  write("reginfo.txt", "secret\r\n");
  fs::permissions(path("reginfo.txt"), fs::perms::owner_read | fs::perms::owner_write);
  write("sysfil.loc", dir_ + "\r\n");
  write("story.ttl", "Test Story\r\n");
  writeDropFile(dropFileLines());
}

Board::~Board() {
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

std::string Board::path(std::string_view name) const {
  return dir_ + "/" + std::string(name);
}

void Board::write(std::string_view name, std::string_view bytes) const {
  std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << name;
}

std::string Board::read(std::string_view name) const {
  std::ifstream in(path(name), std::ios::binary);
  if (!in) {
    ADD_FAILURE() << name << " is missing";
    return {};
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool Board::exists(std::string_view name) const {
  return fs::exists(path(name));
}

void Board::remove(std::string_view name) const {
  fs::remove(path(name));
}

void Board::writeDropFile(const std::vector<std::string>& lines) const {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  write("door.sys", bytes);
}

std::vector<std::string> Board::dropFileLines(std::string port, std::string speed,
                                              std::string caller) {
  std::vector<std::string> lines = {std::move(port), std::move(speed)};
  for (int i = 3; i <= 9; ++i) lines.push_back("line " + std::to_string(i));
  lines.push_back(std::move(caller));
  return lines;
}

DoorRun::DoorRun(const Board& board, DoorOptions options) {
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "openpty failed";
    return;
  }
  master_.reset(master);
  slave_.reset(slave);
  fcntl(master_.get(), F_SETFD, FD_CLOEXEC);
  fcntl(slave_.get(), F_SETFD, FD_CLOEXEC);
  termios raw{};
  tcgetattr(slave_.get(), &raw);
  cfmakeraw(&raw);
  tcsetattr(slave_.get(), TCSANOW, &raw);
  slavePath_ = ttyname(slave_.get());

  UniqueFd consoleFd;  // the door's end of its console
  if (options.consoleIsTerminal) {
    int consoleMaster = -1;
    int consoleSlave = -1;
    if (openpty(&consoleMaster, &consoleSlave, nullptr, nullptr, nullptr) != 0) {
      ADD_FAILURE() << "openpty failed";
      return;
    }
    consoleMaster_.reset(consoleMaster);
    consoleFd.reset(consoleSlave);
    fcntl(consoleMaster_.get(), F_SETFD, FD_CLOEXEC);
  } else {
    consolePath_ = makeTempDir("yarnspin-console-") + "/console.txt";
    consoleFd.reset(::open(consolePath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  }

  std::map<std::string, std::optional<std::string>> overrides = options.environment;
  if (options.com1OnPty && !overrides.count("YARNSPIN_COM1"))
    overrides["YARNSPIN_COM1"] = slavePath_;
  std::vector<std::string> env = environmentWith(overrides);
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_ = fork();
  if (pid_ == 0) {
    setsid();  // no controlling terminal but the console's, if it has one
    if (options.consoleIsTerminal) {
      ioctl(consoleFd.get(), TIOCSCTTY, 0);
      dup2(consoleFd.get(), STDIN_FILENO);
    } else {
      int devNull = ::open("/dev/null", O_RDONLY);
      dup2(devNull, STDIN_FILENO);
    }
    dup2(consoleFd.get(), STDOUT_FILENO);
    dup2(consoleFd.get(), STDERR_FILENO);
    if (chdir(board.dir().c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    for (std::string& word : options.runner) argv.push_back(word.data());
    argv.push_back(const_cast<char*>(YARNSPIN_DOOR_PATH));
    argv.push_back(nullptr);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  pidfd_.reset(static_cast<int>(syscall(SYS_pidfd_open, pid_, 0)));
}

DoorRun::~DoorRun() {
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
  }
  if (!consolePath_.empty()) {
    std::error_code ignored;
    fs::remove_all(fs::path(consolePath_).parent_path(), ignored);
  }
}

void DoorRun::send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(master_.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ADD_FAILURE() << "cannot send to the door";
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool DoorRun::pump(std::chrono::steady_clock::time_point deadline, bool untilExit) {
  if (lineClosed_ || master_.get() < 0) return false;
  pollfd fds[2] = {{master_.get(), POLLIN, 0}, {pidfd_.get(), POLLIN, 0}};
  nfds_t count = untilExit && pidfd_.get() >= 0 ? 2 : 1;
  int ready = ::poll(fds, count, remainingMs(deadline));
  if (ready <= 0 || fds[0].revents == 0) return false;
  char buffer[4096];
  ssize_t n = ::read(master_.get(), buffer, sizeof buffer);
  if (n <= 0) {
    if (n < 0 && errno == EINTR) return true;
    lineClosed_ = true;
    return false;
  }
  unread_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

std::optional<std::size_t> DoorRun::awaitAny(const std::vector<std::string_view>& markers,
                                             std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  auto earliest = [&]() -> std::optional<std::size_t> {
    std::optional<std::size_t> found;
    std::size_t foundAt = std::string::npos;
    for (std::size_t i = 0; i < markers.size(); ++i) {
      std::size_t at = unread_.find(markers[i]);
      if (at != std::string::npos && at < foundAt) {
        found = i;
        foundAt = at;
      }
    }
    return found;
  };
  for (;;) {
    if (std::optional<std::size_t> found = earliest()) return found;
    if (!running()) {
      // Gone: what it wrote last may still be on its way through the pty.
      while (pump(std::chrono::steady_clock::now() + 50ms)) {
      }
      return earliest();
    }
    // A door that ends is noticed at once through its pidfd (without one,
    // within a short slice).
    auto slice =
        pidfd_.get() >= 0 ? deadline : std::min(deadline, std::chrono::steady_clock::now() + 100ms);
    if (pump(slice, /*untilExit=*/true)) continue;
    if (lineClosed_) return earliest();
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
  }
}

std::optional<std::string> DoorRun::tryReadUntil(std::string_view marker,
                                                 std::chrono::milliseconds timeout) {
  if (!awaitAny({marker}, timeout)) return std::nullopt;
  std::size_t end = unread_.find(marker) + marker.size();
  std::string out = unread_.substr(0, end);
  unread_.erase(0, end);
  return out;
}

std::optional<std::pair<std::size_t, std::string>> DoorRun::tryReadUntilAny(
    const std::vector<std::string>& markers, std::chrono::milliseconds timeout) {
  std::vector<std::string_view> views(markers.begin(), markers.end());
  std::optional<std::size_t> found = awaitAny(views, timeout);
  if (!found) return std::nullopt;
  std::size_t end = unread_.find(markers[*found]) + markers[*found].size();
  std::string out = unread_.substr(0, end);
  unread_.erase(0, end);
  return std::make_pair(*found, std::move(out));
}

std::string DoorRun::readUntil(std::string_view marker, std::chrono::milliseconds timeout) {
  if (std::optional<std::string> out = tryReadUntil(marker, timeout)) return *out;
  ADD_FAILURE() << "\"" << printable(marker) << "\" did not arrive; got \"" << printable(unread_)
                << "\"\nconsole: " << console();
  return std::exchange(unread_, {});
}

std::string DoorRun::readFor(std::chrono::milliseconds window) {
  auto deadline = std::chrono::steady_clock::now() + window;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!pump(deadline) && lineClosed_) break;
  }
  return std::exchange(unread_, {});
}

std::string DoorRun::readToEnd(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  releaseLine();
  while (!lineClosed_ && std::chrono::steady_clock::now() < deadline) {
    if (!pump(deadline) && !running()) {
      // Once the door is gone, whatever is still in the pty is all there is.
      pump(std::chrono::steady_clock::now());
      break;
    }
  }
  return std::exchange(unread_, {});
}

void DoorRun::reaped(int waitStatus) {
  waitStatus_ = waitStatus;
  status_ = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
}

void DoorRun::awaitEnd(std::chrono::steady_clock::time_point deadline) {
  if (pidfd_.get() >= 0) {
    pollfd fd = {pidfd_.get(), POLLIN, 0};
    ::poll(&fd, 1, remainingMs(deadline));
  } else {
    std::this_thread::sleep_for(10ms);
  }
}

std::optional<int> DoorRun::waitStatus(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (running()) {
    if (std::chrono::steady_clock::now() >= deadline) break;
    awaitEnd(deadline);
  }
  return waitStatus_;
}

int DoorRun::waitExit(std::chrono::milliseconds timeout) {
  if (status_) return *status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      reaped(status);
      if (!WIFEXITED(status)) ADD_FAILURE() << "door died of signal " << WTERMSIG(status);
      return *status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << "door did not exit in time; console: " << console();
      return -1;
    }
    awaitEnd(deadline);
  }
}

bool DoorRun::running() {
  if (status_) return false;
  int status;
  pid_t done = waitpid(pid_, &status, WNOHANG);
  if (done == pid_) {
    reaped(status);
    return false;
  }
  return true;
}

void DoorRun::signal(int signo) {
  signalWhenWaiting(pid_, signo);
}

std::string DoorRun::console() {
  if (consoleMaster_.get() >= 0) {
    consoleShows("\x01never\x01", 0ms);
    return consoleSeen_;
  }
  std::ifstream in(consolePath_, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool DoorRun::consoleShows(std::string_view text, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (consoleSeen_.find(text) != std::string::npos) return true;
    pollfd fd = {consoleMaster_.get(), POLLIN, 0};
    if (::poll(&fd, 1, remainingMs(deadline)) <= 0) return false;
    char buffer[1024];
    ssize_t n = ::read(consoleMaster_.get(), buffer, sizeof buffer);
    if (n <= 0) return false;
    consoleSeen_.append(buffer, static_cast<std::size_t>(n));
  }
}

void DoorRun::typeOnConsole(std::string_view bytes) {
  [[maybe_unused]] ssize_t n = ::write(consoleMaster_.get(), bytes.data(), bytes.size());
}

void DoorRun::releaseLine() {
  slave_.reset();
}

void DoorRun::hangUp() {
  releaseLine();
  master_.reset();
  lineClosed_ = true;
}

std::string mainMenuScreen(std::string_view title) {
  auto spaces = [](int n) { return std::string(n > 0 ? static_cast<std::size_t>(n) : 0, ' '); };
  int centre = static_cast<int>(std::nearbyint((80.0 - static_cast<double>(title.size())) / 2.0));
  std::string s = "\f\r";
  s += "\n\r\n\r\n\r";
  s += "\x1b[37m\r";
  s += spaces(32) + "Yarnspin\n\r";
  s += spaces(30) + "by Brimwold\n\r";
  s += "\n\r\n\r";
  s += "\x1b[33m\r";
  s += spaces(29) + "Current Story Title: \n\r";
  s += spaces(centre - 1) + std::string(title) + "\r";
  s += "\x1b[36m\r";
  s += "\n\r\n\r\n\r\n\r";
  s += "\x1b[35m\r";
  s += "      A.  READ STORY \n\r";
  s += "      B.  ADD TO STORY\n\r";
  s += "      C.  SYSOP OPTIONS (must have password)\n\r";
  s += "      D.  QUIT PROGRAM\n\r";
  s += "\n\r";
  s += "Enter Choice\n\r";
  return s;
}

std::string inBoard(const Board& board, std::string text) {
  const std::string dir = std::filesystem::canonical(board.dir()).string();
  for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir);
  return text;
}

std::vector<ThreadStatus> threadsOf(pid_t pid) {
  std::vector<ThreadStatus> threads;
  const std::string task = "/proc/" + std::to_string(pid) + "/task/";
  DIR* dir = opendir(task.c_str());
  if (!dir) return threads;
  while (dirent* entry = readdir(dir)) {
    std::string tid = entry->d_name;
    if (tid == "." || tid == "..") continue;
    std::ifstream status(task + tid + "/status");
    ThreadStatus thread;
    bool seen = false;  // a thread that ended meanwhile has no status
    for (std::string line; std::getline(status, line);) {
      std::istringstream fields(line);
      std::string key;
      fields >> key;
      if (key == "Name:") fields >> thread.name;
      if (key == "State:") seen = static_cast<bool>(fields >> thread.state);
      if (key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:") {
        long count = 0;
        fields >> count;
        thread.switches += count;
        if (key[0] == 'v') thread.voluntary = count;
      }
    }
    if (!seen) continue;
    if (tid == std::to_string(pid)) {
      threads.insert(threads.begin(), thread);
    } else {
      threads.push_back(thread);
    }
  }
  closedir(dir);
  return threads;
}

bool awaitAllThreadsAsleep(pid_t pid, std::chrono::milliseconds timeout) {
  auto allAsleep = [pid] {
    std::vector<ThreadStatus> threads = threadsOf(pid);
    return !threads.empty() && std::all_of(threads.begin(), threads.end(),
                                           [](const auto& t) { return t.state == 'S'; });
  };
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int looks = 0;
  while (looks < 2) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    looks = allAsleep() ? looks + 1 : 0;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

long sleepsOfDoorThread(pid_t pid) {
  std::vector<ThreadStatus> threads = threadsOf(pid);
  return threads.empty() ? -1 : threads.front().voluntary;
}

bool awaitDoorAsleepAgain(pid_t pid, long sleepsBefore, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    long sleeps = sleepsOfDoorThread(pid);
    if (sleeps < 0) return false;
    if (sleeps > sleepsBefore) break;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return awaitAllThreadsAsleep(pid, std::max(left, 1ms));
}

bool awaitDoorThreadBlockedIn(pid_t pid, long number, unsigned long firstArgument,
                              std::chrono::milliseconds timeout) {
  const std::string path = "/proc/" + std::to_string(pid) + "/syscall";
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int looks = 0;  // two in a row, as awaitAllThreadsAsleep
  while (looks < 2) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::ifstream in(path);
    long seen = -1;
    std::string argument;
    bool blocked = static_cast<bool>(in >> seen >> argument) && seen == number &&
                   std::stoul(argument, nullptr, 16) == firstArgument;
    std::vector<ThreadStatus> threads = threadsOf(pid);
    if (threads.empty()) return false;
    looks = blocked && threads.front().state == 'S' ? looks + 1 : 0;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

bool awaitDoorThreadBlockedOnFile(pid_t pid, long number, const std::string& path,
                                  std::chrono::milliseconds timeout) {
  std::error_code error;
  const std::filesystem::path wanted = std::filesystem::canonical(path, error);
  if (error) return false;
  const std::string proc = "/proc/" + std::to_string(pid);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int looks = 0;  // two in a row, as awaitAllThreadsAsleep
  while (looks < 2) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::ifstream in(proc + "/syscall");
    long seen = -1;
    std::string argument;
    bool blocked = false;
    if (in >> seen >> argument && seen == number) {
      auto target = std::filesystem::read_symlink(
          proc + "/fd/" + std::to_string(std::stoul(argument, nullptr, 16)), error);
      blocked = !error && target == wanted;
    }
    std::vector<ThreadStatus> threads = threadsOf(pid);
    if (threads.empty()) return false;
    looks = blocked && threads.front().state == 'S' ? looks + 1 : 0;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

long cpuTicksOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; fields >> field && i <= 15; ++i) {
    if (i >= 14) ticks += std::stol(field);  // utime and stime
  }
  return ticks;
}

void signalWhenWaiting(pid_t pid, int signo) {
  if (signo != SIGKILL) awaitAllThreadsAsleep(pid, 1s);
  kill(pid, signo);
}

}  // namespace yarnspin::testing
