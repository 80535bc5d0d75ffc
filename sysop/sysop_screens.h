// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>

#include "base/clock.h"
#include "base/command_runner.h"
#include "base/file_system.h"
#include "base/screen.h"
#include "channels/channel_table.h"
#include "sysop/board_gate.h"

namespace yarnspin {

// The console's line for a run that the third wrong sysop password ended.
inline constexpr std::string_view kTooManyGuesses = "Too many wrong sysop passwords.";

// Main-menu C: asks for the sysop password; the sysop menu when `gate`
// admits the answer (a match with `sysopPassword` while the board's gate is
// open). A refusal waits on the caller's line for its turn on the board,
// then "Wrong Password Input" is sent and flushed, and then the caller waits
// two seconds more (`clock` times both waits); the keys typed during them are
// dropped. The waits end as a read of a key does when the caller hangs up or
// the host ends the call. The third refusal of a run (`wrongAnswers` counts
// them) ends the run in order (CallerGone, kTooManyGuesses). Throws RunError
// when the gate's state cannot be read or kept, but for lack of room (see
// BoardGate::answer).
Screen passwordGate(ChannelTable& channels, std::string_view sysopPassword, Clock& clock,
                    BoardGate& gate, int& wrongAnswers);
// The sysop menu: listing (A), deletion pass (B), story reset (C), back (D).
Screen sysopMenu(ChannelTable& channels);
// Every record with its writer's name, eight to a page.
Screen storyListing(ChannelTable& channels);
// One screen per record, asking whether to delete it; the kept records, with
// every line that other doors stored meanwhile, replace the story through
// `commands` when the sysop confirms.
Screen deletionPass(ChannelTable& channels, CommandRunner& commands, FileSystem& files);
// Replaces the story with its template through `commands` and takes a new
// title, which replaces story.ttl in `files` in one step; when the copy
// fails the sysop is told and no title is asked for.
Screen storyReset(ChannelTable& channels, CommandRunner& commands, FileSystem& files);

}  // namespace yarnspin
