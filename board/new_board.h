// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "board/account.h"

namespace yarnspin {

// The title of a new board's story when none is given.
inline constexpr std::string_view kDefaultTitle = "A New Story";

// The modes of a new board: the door's account needs to enter, read and
// write the directory; others may look in and read the story, as they may in
// the sample board and the files the door makes itself, but not the sysop
// password.
inline constexpr std::uint32_t kBoardDirectoryMode = 0755;
inline constexpr std::uint32_t kPasswordFileMode = 0600;
inline constexpr std::uint32_t kBoardFileMode = 0644;

struct NewBoard {
  std::string directory;         // DIR as given
  std::optional<Account> owner;  // the board's owner; none: the running account
  std::string registration;      // reginfo.txt's bytes
  std::string title;             // story.ttl's bytes
};

// Fails with "Path/File access error" whose reason says why, when
// `directory` exists and is not an empty directory (a board, or anything
// else: it is never touched), or its parent cannot be looked at.
Result<void> requireRoomForBoard(const std::string& directory);

// Makes the board in a hidden directory beside `board.directory`: reginfo.txt,
// story.ttl, an empty story.vir (a reset starts an empty story) and an empty
// story.dat, each written, given its mode (and with an owner, its owner and
// the owner's group) and synced; then the directory itself. Then renames it
// to `board.directory`, which must still be missing (the rename refuses to
// replace anything) or an empty directory (which it replaces), and syncs the
// parent directory. The signals that end a program from a terminal or a host
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT) wait meanwhile, so that the hidden
// directory is removed on every failure; only a SIGKILL or a crash can leave
// it behind, and no half-made board stands at `board.directory` in any case.
// Returns the failure of the first step that fails; nothing is made then,
// but for a failed sync of the parent after the rename, whose failure says
// that the whole board stands in its place.
Result<void> makeBoard(const NewBoard& board);

}  // namespace yarnspin
