// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "board/board_check.h"

namespace yarnspin {

// The check's look at the host, done with the process's own user and groups:
// the board is entered with chdir, a file is tried for writing with open
// (never created), and the directory is written in with an O_TMPFILE file,
// which has no name and goes with its descriptor (where the file system has
// none, a hidden name removed at once).
class PosixBoardProbe final : public BoardProbe {
 public:
  explicit PosixBoardProbe(std::string directory) : directory_(std::move(directory)) {}

  Result<void> enterBoard() override;
  std::optional<std::uint32_t> ownerOf(const std::string& path) override;
  Result<void> openForWriting(const std::string& path) override;
  Result<void> writeInBoard() override;

 private:
  std::string directory_;
};

}  // namespace yarnspin
