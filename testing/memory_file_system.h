// SPDX-License-Identifier: MIT
#pragma once

// For unit tests: files in memory, with faults to inject at a chosen call.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/call_end.h"
#include "base/clock.h"
#include "base/file_system.h"

namespace yarnspin::test_support {

// A file system held in memory for one process: a flat set of directories
// and files named by path, relative to a working directory "/mem". Each open
// file holds its own lock, as on the host. A lock wait that meets another
// holder checks the call's end first (endCallsWith), then lasts until the
// holder lets go or the wait's limit passes, on the clock of useClock (with
// none, no time passes): another open file here never lets go meanwhile,
// since the test's one thread is the door's, and another program
// (holdLock) lets go when it says. A wait that reaches its limit fails as
// on the host. Each error is made by the door's own errno mapping, as on
// the host. Symlinks are followed as on the host: a mode that creates a
// missing file makes a dangling symlink's target.
//
// A power cut keeps what a disk keeps: each file's bytes as its last sync
// left them, and the names as the last syncDirectory of their directory that
// succeeded left them (a file created, renamed or removed since keeps its old
// name, or none). A directory sync that fails with an answer that it is not
// supported is no failure, and makes no name durable either. What the tests
// write themselves counts as long on the disk.
class MemoryFileSystem final : public FileSystem {
 public:
  // The calls a fault can be injected at. Sync is a file's sync or
  // syncData; Status is an open file's status; Any is every call of every
  // kind.
  enum class Call {
    Open,
    Read,
    Write,
    Truncate,
    Sync,
    Close,
    Rename,
    Remove,
    Lock,
    SyncDirectory,
    Status,
    Any
  };

  // The `nth` call of its kind from now on (1 is the next) fails with
  // `error`; for a write, `keep` bytes are written first (a torn write).
  // With `path` set, only calls about that path count.
  struct Fault {
    Call call = Call::Write;
    int nth = 1;
    int error = 0;  // an errno value, such as ENOSPC or EIO
    std::size_t keep = 0;
    std::string path = {};
  };

  MemoryFileSystem();

  void inject(Fault fault);
  // The door is stopped dead at the `nth` call of `call` from now on: that
  // call and every later one that would change a file change nothing (and
  // fail). crashed() tells whether it came; recover() starts afresh, as
  // the next door would find the files.
  void crashAt(Call call, int nth);
  bool crashed() const { return crashed_; }
  void recover() {
    crash_.reset();
    crashed_ = false;
  }
  // Drops every fault and every action of `before` not yet due.
  void clearFaults();
  // The power goes: the files are what the disk kept (see above), and no
  // lock is held. Requires every file to be closed (the door is gone); the
  // next door starts afresh, as after recover().
  void cutPower();
  // `action` runs when the `nth` call of `call` from now on begins, before
  // that call does anything (another door's step between two of this one's).
  // With `path` set, only calls about that path count. `action` must not
  // throw: it runs inside calls that do not.
  void before(Call call, int nth, std::function<void()> action, const std::string& path = {});

  // Direct access for the tests.
  void write(const std::string& path, std::string bytes);
  std::string read(const std::string& path) const;  // empty when missing
  bool exists(const std::string& path) const;
  void makeDirectory(const std::string& path);
  void makeSymlink(const std::string& path, const std::string& target);
  std::vector<std::string> names() const;  // every file's path, sorted
  // How many calls of the kind were made so far.
  int calls(Call call) const;
  // True while a file opened on `path` holds a lock.
  bool locked(const std::string& path) const;

  // Another program holds the lock of the file `path` names (which must
  // exist) as `kind`, until releaseLock; a wait for it lets it go once the
  // wait has lasted `lettingGoAfter` (never, without it).
  void holdLock(const std::string& path, LockKind kind,
                std::optional<milliseconds> lettingGoAfter = std::nullopt);
  void releaseLock(const std::string& path);
  // The clock on which lock waits pass.
  void useClock(Clock& clock) { clock_ = &clock; }
  // The call whose end ends a lock wait.
  void endCallsWith(CallEnd& ends) { ends_ = &ends; }
  // How many files are open now.
  int openFiles() const { return openFiles_; }

  Result<std::unique_ptr<File>> open(const std::string& path, OpenMode mode) override;
  Result<std::optional<FileStatus>> status(const std::string& path) override;
  Result<void> rename(const std::string& from, const std::string& to) noexcept override;
  Result<void> remove(const std::string& path) noexcept override;
  Result<void> syncDirectory(const std::string& directory) noexcept override;
  Result<std::vector<std::string>> list(const std::string& directory) override;
  std::string fullPath(const std::string& path) override;

  struct Node {
    std::string bytes;
    std::string syncedBytes;  // what a power cut leaves
    std::uint32_t permissions = 0644;
    std::uint64_t inode = 0;
    std::string symlinkTo;  // a symlink when not empty
    int sharedLocks = 0;
    const void* exclusiveHolder = nullptr;
    struct HeldElsewhere {
      LockKind kind;
      std::optional<milliseconds> lettingGoAfter;
    };
    std::optional<HeldElsewhere> elsewhere;  // another program's lock
  };

  // For the files: the fault for this call, if one is due. Counts the call.
  std::optional<Fault> dueFault(Call call, const std::string& path) noexcept;
  void fileClosed() { --openFiles_; }
  // For the files: whether a lock of `kind` on `node` meets another holder.
  bool lockTaken(const Node& node, LockKind kind) const;
  // For the files: the wait for a lock that another holds (see above).
  // Throws what the call's end throws.
  Result<void> awaitLock(Node& node, LockKind kind, milliseconds limit, const std::string& path);

 private:
  static std::string normalise(const std::string& path);
  // The node `path` names after following symlinks, or nullptr.
  std::shared_ptr<Node> resolve(const std::string& path) const;

  struct Hook {
    Call call;
    int nth;
    std::function<void()> action;
    std::string path;
  };

  std::map<std::string, std::shared_ptr<Node>> files_;
  std::map<std::string, std::shared_ptr<Node>> syncedFiles_;  // the names a power cut leaves
  std::vector<Hook> hooks_;
  std::set<std::string> directories_;
  std::vector<Fault> faults_;
  std::map<Call, int> counts_;
  std::optional<std::pair<Call, int>> crash_;
  bool crashed_ = false;
  std::uint64_t nextInode_ = 1;
  int openFiles_ = 0;
  Clock* clock_ = nullptr;
  CallEnd* ends_ = nullptr;
};

}  // namespace yarnspin::test_support
