// SPDX-License-Identifier: MIT
#pragma once

#include "base/screen.h"
#include "core/command_line.h"
#include "core/door.h"

namespace yarnspin {

// Host mode's start-up, for a BBS that names the drop file of the call:
// arms the error trap, raises the door's setUpFailure if there is one, reads
// the drop file (DOOR.SYS or DOOR32.SYS) that `options` names, gives the
// console its node, reads reginfo.txt and story.ttl from the door's
// directory, opens the caller's line that the options or the drop file
// choose, at the drop file's speed, with screens cleared the ANSI way, the
// escapes in what callers typed defused, the caller's letters taken as
// --charset says and the caller's time limited by the drop file's minutes
// left; the caller goes by the name --name chooses. With --charset auto it
// then asks the caller's terminal how it shows UTF-8 (CallerLine::
// probeTerminal), takes the caller as --charset utf8 does when it shows
// UTF-8 and as the default otherwise, and logs what it found ("terminal:
// UTF-8", "terminal: CP437", "terminal: no answer"). Hands over to the main
// menu.
// sysfil.loc is not read. Throws RunError for any failure; each names the
// file or the field.
Screen startUpFromHost(Door& door, const CommandLine& options);

// What the caller is told when the time for the call is up.
inline constexpr std::string_view kTimeUpLine = "Your time for this call is up.";

// What clears a caller's screen in host mode: ESC [ 2 J, ESC [ H.
inline constexpr std::string_view kAnsiClear = "\x1b[2J\x1b[H";

}  // namespace yarnspin
