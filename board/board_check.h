// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/file_system.h"
#include "base/line_name.h"
#include "base/result.h"

namespace yarnspin {

enum class Verdict { Ok, Warning, Problem };

// One point of a board's check: "ok", "warning" or "problem", what was found,
// and the command that mends it where there is one.
struct CheckPoint {
  Verdict verdict = Verdict::Ok;
  std::string subject;  // the file or the thing looked at: "reginfo.txt", "line"
  std::string finding;
  std::string mend;  // empty: none
  bool operator==(const CheckPoint&) const = default;

  // "VERDICT SUBJECT: FINDING", then " Mend it with: MEND" when there is one,
  // and a line feed.
  std::string line() const;
};

// The account that the check is done as: the one the BBS runs the door as.
struct CheckAccount {
  std::string name;
  std::uint32_t uid = 0;
};

// What the check asks of the host beyond the door's own files, each done as
// the account itself.
class BoardProbe {
 public:
  virtual ~BoardProbe() = default;
  // Makes the board's directory the one that the relative names of the
  // check's FileSystem start from, as the door's working directory is: the
  // failure when the account cannot enter it.
  virtual Result<void> enterBoard() = 0;
  // The account that owns `path` (symlinks followed); none when it cannot be
  // looked at.
  virtual std::optional<std::uint32_t> ownerOf(const std::string& path) = 0;
  // Opens the file `path`, which exists, for writing and lets it go again,
  // changing nothing and making nothing: the failure.
  virtual Result<void> openForWriting(const std::string& path) = 0;
  // Makes a file in the board's directory that leaves nothing behind, not
  // even when the check is killed meanwhile: the failure.
  virtual Result<void> writeInBoard() = 0;
};

struct CheckRequest {
  std::string directory;  // the board's full path, as the report names it
  CheckAccount account;
  // The drop file's full path; empty for none.
  std::string dropFile;
  // The devices of COM1 and COM2 as the door would find them
  // (YARNSPIN_COM1, YARNSPIN_COM2).
  ComDevices comDevices;
};

// Checks the board, as the door run by `request.account` would find it:
// first enters it (`probe`), then reads each of the door's files through
// `files` with the door's own readers (channels, the field reader, the drop
// file's reader, the line choice), so that a file the door would refuse (not
// a regular file, one it cannot read) is a problem here too. The points, in
// order: the directory (entered, listed, written in); reginfo.txt (read by
// the account, a first field, others than its owner reading it, the sample
// board's password); story.ttl; story.dat (its records, a torn last record,
// bytes that are no record, bytes past a byte 26); story.vir; where the log
// goes; sysfil.loc and the door.sys it names, when sysfil.loc is there; and
// with a drop file, what the door reads from it and the line it would take
// in host mode without a line option. A point that the door's start or a
// caller's choice would fail on is a problem; one that costs the board
// something but lets the door run is a warning. A mend names the files by
// their full paths; where the account is refused a file that another account
// owns, the mend is "chown -R ACCOUNT: DIR". Never throws a RunError: every
// failure is a point.
std::vector<CheckPoint> checkBoard(FileSystem& files, BoardProbe& probe,
                                   const CheckRequest& request);

// The report's last point: a problem when `points` hold one, else ok with the
// number of warnings.
CheckPoint summaryOf(const std::vector<CheckPoint>& points, const CheckAccount& account);

}  // namespace yarnspin
