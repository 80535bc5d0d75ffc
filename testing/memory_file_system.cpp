// SPDX-License-Identifier: MIT
#include "testing/memory_file_system.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "base/system_errors.h"

namespace yarnspin::test_support {
namespace {

// Keeps a host's files in memory so that tests can provoke failed calls, held locks and lost
// power. A path is normalised to a key in a map of nodes, and each open file shares its node with
// that map. Calls that can be made to fail ask dueFault first, which counts them, runs a test's
// hook, and answers with the fault to report. Current and synced state are kept apart: sync makes
// a file's bytes lasting, syncDirectory makes names lasting, and cutPower goes back to what was
// synced. Locks are recorded on the node, so all openings of one file compete for them.
constexpr std::string_view kWorkingDirectory = "/mem";

// One opening of a node, with its own position and lock. The shared node keeps the bytes reachable
// after the name is removed or renamed. The file system is held by reference and must outlive the
// file.
class MemoryFile final : public File {
 public:
  MemoryFile(MemoryFileSystem& files, std::shared_ptr<MemoryFileSystem::Node> node,
             std::string path, OpenMode mode)
      : files_(files), node_(std::move(node)), path_(std::move(path)), mode_(mode) {}
  // A file destroyed without close still gives up its lock and its place in the open count, but no
  // Close call is counted and no Close fault can strike.
  ~MemoryFile() override {
    if (node_) {
      unlock();
      files_.fileClosed();
    }
  }

  const std::string& path() const override { return path_; }

  Result<FileStatus> status() override {
    live();
    if (auto fault = files_.dueFault(MemoryFileSystem::Call::Status, path_)) {
      return failure(fault->error, IoStep::Read);
    }
    return FileStatus{{1, node_->inode}, node_->bytes.size(), node_->permissions, true};
  }

  Result<std::size_t> read(std::span<std::uint8_t> into) override {
    // Goes through readAt, so it counts as a Read call and meets Read faults; the position moves
    // only when the read succeeds.
    Result<std::size_t> got = readAt(into, position_);
    if (got) position_ += *got;
    return got;
  }

  Result<std::size_t> readAt(std::span<std::uint8_t> into, std::uint64_t offset) override {
    live();
    // These modes are for writing only. The refusal comes before dueFault, so it is neither
    // counted nor able to use up a fault.
    if (mode_ == OpenMode::Write || mode_ == OpenMode::CreateNew ||
        mode_ == OpenMode::CreatePrivate) {
      return failure(EBADF, IoStep::Read);
    }
    if (auto fault = files_.dueFault(MemoryFileSystem::Call::Read, path_)) {
      return failure(fault->error, IoStep::Read);
    }
    // Reading at or past the end is a success with 0 bytes. This also keeps the subtraction below
    // from wrapping: with 10 bytes, offset 7 and room for 8, the count is 3.
    if (offset >= node_->bytes.size()) return std::size_t{0};
    std::size_t count =
        std::min<std::size_t>(into.size(), static_cast<std::size_t>(node_->bytes.size() - offset));
    std::copy_n(node_->bytes.begin() + static_cast<std::ptrdiff_t>(offset), count, into.begin());
    return count;
  }

  Result<void> write(std::span<const std::uint8_t> bytes) noexcept override {
    live();
    if (mode_ == OpenMode::Read) return failure(EBADF, IoStep::Write);
    std::optional<MemoryFileSystem::Fault> fault =
        files_.dueFault(MemoryFileSystem::Call::Write, path_);
    std::size_t count = bytes.size();
    // A faulty write can still store its first `keep` bytes: of 10 bytes with `keep` 4, 4 land in
    // the file, the position moves by 4, and the error is returned afterwards.
    if (fault) count = std::min(count, fault->keep);
    // Append looks up the end at each write, so bytes added through another opening are not
    // overwritten.
    if (mode_ == OpenMode::Append) position_ = node_->bytes.size();
    // The position may lie past the end, for instance after a truncate; the resize then fills the
    // gap with zero bytes.
    if (node_->bytes.size() < position_ + count) {
      node_->bytes.resize(static_cast<std::size_t>(position_ + count));
    }
    std::copy_n(bytes.begin(), count,
                node_->bytes.begin() + static_cast<std::ptrdiff_t>(position_));
    position_ += count;
    if (fault) return failure(fault->error, IoStep::Write);
    return {};
  }

  Result<void> truncate(std::uint64_t length) noexcept override {
    live();
    if (auto fault = files_.dueFault(MemoryFileSystem::Call::Truncate, path_)) {
      return failure(fault->error, IoStep::Write);
    }
    // Works in both directions: a greater length extends the file with zero bytes. The position
    // stays where it was.
    node_->bytes.resize(static_cast<std::size_t>(length));
    return {};
  }

  Result<void> sync() noexcept override {
    live();
    if (auto fault = files_.dueFault(MemoryFileSystem::Call::Sync, path_)) {
      return failure(fault->error, IoStep::Write);
    }
    // Only the contents become lasting here. A new or renamed file also needs syncDirectory for
    // its name to outlive cutPower.
    node_->syncedBytes = node_->bytes;
    return {};
  }
  // Counted as a Sync call, so faults and hooks for Sync apply to it too.
  Result<void> syncData() noexcept override { return sync(); }

  Result<void> setPermissions(std::uint32_t permissions) noexcept override {
    live();
    node_->permissions = permissions & 07777;
    return {};
  }

  Result<void> lock(LockKind kind, milliseconds limit) override {
    live();
    if (auto fault = files_.dueFault(MemoryFileSystem::Call::Lock, path_)) {
      return failure(fault->error, IoStep::Lock);
    }
    // The file's own lock goes first, or changing from shared to exclusive would wait for itself.
    // When the wait then fails, the earlier lock is gone as well.
    unlock();
    if (files_.lockTaken(*node_, kind)) {
      if (Result<void> done = files_.awaitLock(*node_, kind, limit, path_); !done) return done;
    }
    take(kind);
    return {};
  }
  Result<bool> tryLock(LockKind kind) override {
    live();
    if (auto fault = files_.dueFault(MemoryFileSystem::Call::Lock, path_)) {
      return failure(fault->error, IoStep::Lock);
    }
    // As in lock, the old lock is given up before the test, so an answer of false leaves the file
    // with no lock at all.
    unlock();
    if (files_.lockTaken(*node_, kind)) return false;
    take(kind);
    return true;
  }
  void unlock() noexcept override {
    // Does nothing when no lock is held, so lock, close and the destructor can call it without
    // asking.
    if (!held_ || !node_) return;
    if (*held_ == LockKind::Exclusive) {
      node_->exclusiveHolder = nullptr;
    } else {
      --node_->sharedLocks;
    }
    held_.reset();
  }

  Result<void> close() noexcept override {
    live();
    std::optional<MemoryFileSystem::Fault> fault =
        files_.dueFault(MemoryFileSystem::Call::Close, path_);
    // The file closes even when a fault is due: the lock is released, the node let go and the open
    // count lowered before the error is returned. The call must not be repeated, since live()
    // aborts on a closed file.
    unlock();
    node_.reset();
    files_.fileClosed();
    if (fault) return failure(fault->error, IoStep::Close);
    return {};
  }

 private:
  void live() const noexcept {
    if (!node_) std::abort();  // a call after close is the caller's fault
  }
  // Records the lock on the node and in `held_`, which tells unlock what to undo. The caller has
  // already made sure that lockTaken is false or that awaitLock succeeded.
  void take(LockKind kind) {
    if (kind == LockKind::Exclusive) {
      node_->exclusiveHolder = this;
    } else {
      ++node_->sharedLocks;
    }
    held_ = kind;
  }
  RunError failure(int err, IoStep step) const noexcept {
    return errorFromErrno(err, step, fileDetail(files_.fullPath(path_)));
  }

  MemoryFileSystem& files_;
  // Null once the file is closed; live() relies on that.
  std::shared_ptr<MemoryFileSystem::Node> node_;
  std::string path_;
  OpenMode mode_;
  std::uint64_t position_ = 0;
  std::optional<LockKind> held_;
};

}  // namespace

MemoryFileSystem::MemoryFileSystem() {
  // The working directory exists from the start, under the name normalise gives it.
  directories_.insert(".");
}

void MemoryFileSystem::inject(Fault fault) {
  // An empty path stands for every file. It must stay empty, because normalise would turn it into
  // "." and the fault would match the working directory alone.
  fault.path = fault.path.empty() ? std::string() : normalise(fault.path);
  faults_.push_back(std::move(fault));
}

void MemoryFileSystem::crashAt(Call call, int nth) {
  crash_ = std::pair{call, nth};
  crashed_ = false;
}

void MemoryFileSystem::clearFaults() {
  faults_.clear();
  hooks_.clear();
}

void MemoryFileSystem::before(Call call, int nth, std::function<void()> action,
                              const std::string& path) {
  hooks_.push_back({call, nth, std::move(action), path.empty() ? std::string() : normalise(path)});
}

void MemoryFileSystem::cutPower() {
  if (openFiles_ != 0) std::abort();  // an open file would let go of a lock it no longer has
  // Names that were not synced vanish, and removed or renamed ones come back as they last were.
  // The loop then takes each file's contents back to its last sync and drops the locks.
  files_ = syncedFiles_;
  for (auto& [name, node] : files_) {
    node->bytes = node->syncedBytes;
    node->sharedLocks = 0;
    node->exclusiveHolder = nullptr;
    node->elsewhere.reset();
  }
  recover();
}

// Plays another program that holds the lock. Without `lettingGoAfter` it holds on until
// releaseLock or cutPower, however long a waiter's limit is.
void MemoryFileSystem::holdLock(const std::string& path, LockKind kind,
                                std::optional<milliseconds> lettingGoAfter) {
  std::shared_ptr<Node> node = resolve(path);
  if (!node) std::abort();  // the test's own mistake: there is no such file
  node->elsewhere = Node::HeldElsewhere{kind, lettingGoAfter};
}

void MemoryFileSystem::releaseLock(const std::string& path) {
  if (std::shared_ptr<Node> node = resolve(path)) node->elsewhere.reset();
}

bool MemoryFileSystem::lockTaken(const Node& node, LockKind kind) const {
  const bool exclusive = kind == LockKind::Exclusive;
  if (node.exclusiveHolder != nullptr || (exclusive && node.sharedLocks > 0)) return true;
  // A shared lock held elsewhere stops only an exclusive request; an exclusive one stops both
  // kinds.
  return node.elsewhere && (exclusive || node.elsewhere->kind == LockKind::Exclusive);
}

Result<void> MemoryFileSystem::awaitLock(Node& node, LockKind kind, milliseconds limit,
                                         const std::string& path) {
  // The end of the call is looked at before any time passes, so a check that throws leaves clock
  // and locks untouched.
  if (ends_) ends_->check();
  // Only another program can let go while the door's one thread waits.
  const bool heldInMemory =
      node.exclusiveHolder != nullptr || (kind == LockKind::Exclusive && node.sharedLocks > 0);
  std::optional<milliseconds> freedAfter;
  // The other program must let go strictly before the limit. Letting go after 300 ms with a limit
  // of 1000 sleeps 300 and succeeds; with a limit of 300 it sleeps 300 and reports the lock as
  // busy.
  if (!heldInMemory && node.elsewhere && node.elsewhere->lettingGoAfter &&
      *node.elsewhere->lettingGoAfter < limit) {
    freedAfter = node.elsewhere->lettingGoAfter;
  }
  if (clock_) clock_->sleepFor(freedAfter.value_or(limit));
  if (!freedAfter) return lockBusyError(fullPath(path), limit);
  node.elsewhere.reset();
  return {};
}

std::optional<MemoryFileSystem::Fault> MemoryFileSystem::dueFault(
    Call call, const std::string& path) noexcept {
  // Counted before anything can fail, so calls() includes the failed ones; each call also adds to
  // the total under Any.
  ++counts_[call];
  ++counts_[Call::Any];
  auto matches = [call](Call wanted) { return wanted == call || wanted == Call::Any; };
  std::string name = normalise(path);
  for (auto it = hooks_.begin(); it != hooks_.end(); ++it) {
    // The countdown runs only for calls that match in kind and path, so `nth` counts those alone:
    // with 2, the first match leaves 1 and goes on, the second reaches 0 and fires.
    if (!matches(it->call) || (!it->path.empty() && it->path != name) || --it->nth > 0) continue;
    // The hook is taken out of the list before it runs, since the action may use this file system
    // and change the list. The loop must end after that, as its iterator is no longer valid. The
    // action must not throw: this function is noexcept.
    std::function<void()> action = std::move(it->action);
    hooks_.erase(it);
    action();
    break;
  }
  // The nth matching call is itself the first to fail. `crashed_` then stays set, so later
  // changing calls that come here get EIO too.
  if (crash_ && matches(crash_->first) && --crash_->second == 0) crashed_ = true;
  // After the crash nothing changes any more; reads still see the files.
  if (crashed_ && call != Call::Read && call != Call::Status) return Fault{call, 1, EIO};
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (!matches(it->call) || (!it->path.empty() && it->path != name)) continue;
    if (--it->nth > 0) continue;
    Fault due = *it;
    faults_.erase(it);
    return due;
  }
  return std::nullopt;
}

std::string MemoryFileSystem::normalise(const std::string& path) {
  std::string_view rest = path;
  // Takes off the working directory only as a whole component: "/mem/a" becomes "a" and "/mem"
  // becomes ".", while "/memory" stays as it is.
  if (rest.starts_with(kWorkingDirectory) &&
      (rest.size() == kWorkingDirectory.size() || rest[kWorkingDirectory.size()] == '/')) {
    rest.remove_prefix(std::min(rest.size(), kWorkingDirectory.size() + 1));
  }
  while (rest.starts_with("./")) rest.remove_prefix(2);
  if (rest.empty()) return ".";
  return std::string(rest);
}

std::shared_ptr<MemoryFileSystem::Node> MemoryFileSystem::resolve(const std::string& path) const {
  std::string name = normalise(path);
  // At most 8 lookups, so links that lead in a circle end in null, just as a missing file does;
  // open tells the two apart.
  for (int hops = 0; hops < 8; ++hops) {
    auto it = files_.find(name);
    if (it == files_.end()) return nullptr;
    if (it->second->symlinkTo.empty()) return it->second;
    name = normalise(it->second->symlinkTo);
  }
  return nullptr;
}

void MemoryFileSystem::write(const std::string& path, std::string bytes) {
  std::string name = normalise(path);
  std::shared_ptr<Node> node = resolve(name);
  if (!node) {
    node = std::make_shared<Node>();
    node->inode = nextInode_++;
    files_[name] = node;
    // A test's own file is lasting at once, in name and contents, and no call is counted or made
    // to fail.
    syncedFiles_[name] = node;
  }
  node->bytes = std::move(bytes);
  node->syncedBytes = node->bytes;
}

std::string MemoryFileSystem::read(const std::string& path) const {
  std::shared_ptr<Node> node = resolve(path);
  return node ? node->bytes : std::string();
}

// Looks at the name itself without following links, so a dangling symlink exists although resolve
// finds nothing.
bool MemoryFileSystem::exists(const std::string& path) const {
  return files_.count(normalise(path)) > 0;
}

void MemoryFileSystem::makeDirectory(const std::string& path) {
  directories_.insert(normalise(path));
}

void MemoryFileSystem::makeSymlink(const std::string& path, const std::string& target) {
  auto node = std::make_shared<Node>();
  node->inode = nextInode_++;
  // The target is kept as given and normalised when followed, so a relative one counts from the
  // working directory and not from the link's own.
  node->symlinkTo = target;
  files_[normalise(path)] = node;
  syncedFiles_[normalise(path)] = std::move(node);
}

std::vector<std::string> MemoryFileSystem::names() const {
  std::vector<std::string> found;
  for (const auto& [name, node] : files_) found.push_back(name);
  return found;
}

int MemoryFileSystem::calls(Call call) const {
  auto it = counts_.find(call);
  return it == counts_.end() ? 0 : it->second;
}

bool MemoryFileSystem::locked(const std::string& path) const {
  std::shared_ptr<Node> node = resolve(path);
  // Reports locks taken through open files only; one set by holdLock does not count.
  return node && (node->sharedLocks > 0 || node->exclusiveHolder != nullptr);
}

Result<std::unique_ptr<File>> MemoryFileSystem::open(const std::string& path, OpenMode mode) {
  std::string name = normalise(path);
  IoStep step = mode == OpenMode::Read ? IoStep::OpenForReading : IoStep::OpenForWriting;
  auto fail = [&](int err) { return errorFromErrno(err, step, fileDetail(fullPath(name))); };
  if (auto fault = dueFault(Call::Open, name)) return fail(fault->error);
  if (directories_.count(name)) return fail(EISDIR);
  if (!directories_.count(directoryOf(name))) {
    // A missing directory gets its own error code, but keeps the detail that a missing file would
    // have.
    return RunError(ErrorCode::PathNotFound, fail(ENOENT).detail());
  }
  std::shared_ptr<Node> node;
  auto entry = files_.find(name);
  const bool createNew = mode == OpenMode::CreateNew || mode == OpenMode::CreatePrivate;
  // The name a new file gets: `name`, or the target of the symlinks it
  // leads through, which the host creates as well (a dangling symlink).
  std::string made = name;
  if (createNew) {
    if (entry != files_.end()) return fail(EEXIST);
  } else if (mode == OpenMode::ReadWriteNoFollow && entry != files_.end() &&
             !entry->second->symlinkTo.empty()) {
    return notRegularFile("a symbolic link", fileDetail(fullPath(name)));
  } else {
    node = resolve(name);
    for (int hops = 0; !node && hops < 8; ++hops) {
      auto link = files_.find(made);
      if (link == files_.end()) break;
      made = normalise(link->second->symlinkTo);
    }
    // If a name still exists after 8 steps, the chain is circular or too long. Otherwise `made` is
    // the missing target at its end, where the new file will go.
    if (!node && files_.count(made)) return fail(ELOOP);
    if (!node && directories_.count(made)) return fail(EISDIR);
    if (!node && !directories_.count(directoryOf(made))) return fail(ENOENT);
  }
  if (!node) {
    if (mode == OpenMode::Read) return fail(ENOENT);
    node = std::make_shared<Node>();
    node->inode = nextInode_++;
    if (mode == OpenMode::CreatePrivate) node->permissions = 0600;
    // The name goes into the current files only; until syncDirectory runs, cutPower loses the new
    // file.
    files_[made] = node;
  }
  ++openFiles_;
  return std::unique_ptr<File>(std::make_unique<MemoryFile>(*this, std::move(node), path, mode));
}

Result<std::optional<FileStatus>> MemoryFileSystem::status(const std::string& path) {
  std::shared_ptr<Node> node = resolve(path);
  if (!node) {
    if (directories_.count(normalise(path))) {
      return std::optional<FileStatus>(FileStatus{{1, 0}, 0, 0755, false});
    }
    return std::optional<FileStatus>();
  }
  return std::optional<FileStatus>(
      FileStatus{{1, node->inode}, node->bytes.size(), node->permissions, true});
}

Result<void> MemoryFileSystem::rename(const std::string& from, const std::string& to) noexcept {
  std::string source = normalise(from);
  std::string target = normalise(to);
  // Faults and hooks for Rename are matched against the new name, not the old one.
  if (auto fault = dueFault(Call::Rename, target)) {
    return errorFromErrno(fault->error, IoStep::Write, fileDetail(fullPath(target)));
  }
  auto it = files_.find(source);
  if (it == files_.end()) {
    return errorFromErrno(ENOENT, IoStep::Write, fileDetail(fullPath(source)));
  }
  std::shared_ptr<Node> node = it->second;
  files_.erase(it);
  // Replaces whatever had the target name. Files still open on the replaced node keep their bytes.
  files_[target] = std::move(node);
  return {};
}

Result<void> MemoryFileSystem::remove(const std::string& path) noexcept {
  std::string name = normalise(path);
  if (auto fault = dueFault(Call::Remove, name)) {
    return errorFromErrno(fault->error, IoStep::Write, fileDetail(fullPath(name)));
  }
  // Removing a name that does not exist succeeds. A symlink is removed itself, not its target.
  files_.erase(name);
  return {};
}

Result<void> MemoryFileSystem::syncDirectory(const std::string& directory) noexcept {
  std::string dir = normalise(directory);
  if (auto fault = dueFault(Call::SyncDirectory, dir)) {
    // An error meaning that the host cannot sync directories counts as success, but the names are
    // not made lasting.
    if (isSyncNotSupported(fault->error)) return {};
    return errorFromErrno(fault->error, IoStep::Write, fileDetail(fullPath(dir)));
  }
  if (!directories_.count(dir)) {
    return errorFromErrno(ENOENT, IoStep::Write, fileDetail(fullPath(dir)));
  }
  // The directory's old synced names go first; otherwise a removed or renamed file would come back
  // under its old name after cutPower.
  std::erase_if(syncedFiles_, [&](const auto& entry) { return directoryOf(entry.first) == dir; });
  for (const auto& [name, node] : files_) {
    if (directoryOf(name) == dir) syncedFiles_[name] = node;
  }
  return {};
}

Result<std::vector<std::string>> MemoryFileSystem::list(const std::string& directory) {
  std::string dir = normalise(directory);
  std::vector<std::string> found;
  for (const auto& [name, node] : files_) {
    if (directoryOf(name) == dir) {
      // Names are given relative to the directory: "logs/a.txt" in "logs" is listed as "a.txt".
      found.push_back(dir == "." ? name : name.substr(dir.size() + 1));
    }
  }
  return found;
}

std::string MemoryFileSystem::fullPath(const std::string& path) {
  std::string name = normalise(path);
  if (name == ".") return std::string(kWorkingDirectory);
  return std::string(kWorkingDirectory) + "/" + name;
}

}  // namespace yarnspin::test_support
