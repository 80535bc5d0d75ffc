// SPDX-License-Identifier: MIT
#include "sysop/sysop_screens.h"

#include <chrono>
#include <string>

#include "base/run_error.h"
#include "channels/caller_line.h"
#include "channels/disk_channel.h"
#include "channels/display.h"
#include "files/file_replacement.h"
#include "story/line_counter.h"
#include "story/story_file.h"
#include "sysop/run_command.h"
#include "sysop/story_lock.h"
#include "sysop/story_title.h"

namespace yarnspin {
namespace {

constexpr std::int32_t kListingPageLength = 8;
constexpr int kWrongPasswordLimit = 3;
constexpr std::string_view kDeletionCommand = "copy story.tmp story.dat";
constexpr std::string_view kResetCommand = "copy story.vir story.dat";

std::string keyText(std::uint8_t key) {
  return std::string(1, static_cast<char>(key));
}

// Why a file was left as it was, in a few words for the sysop: "disk full".
std::string whyNot(const RunError& failure) {
  if (failure.detail().systemError == 0 && !failure.detail().reason.empty()) {
    return failure.detail().reason;
  }
  std::string why(failure.message());
  if (!why.empty() && why[0] >= 'A' && why[0] <= 'Z')
    why[0] = static_cast<char>(why[0] - 'A' + 'a');
  return why;
}

// Tells the sysop, in one plain line, that `failure` left the story as it
// was ("The story was not changed: disk full."); the sysop menu comes next.
Screen notChanged(ChannelTable& channels, const RunError& failure) {
  showLine(channels, "The story was not changed: " + whyNot(failure) + ".");
  return Screen::SysopMenu;
}

// Tells the sysop that `what` ("story", "title") was changed by a
// replacement that failed after it had taken the file's place: the change
// stands, but may not outlast a power cut.
void changedAnyway(ChannelTable& channels, std::string_view what, const RunError& failure) {
  showLine(channels, "The " + std::string(what) +
                         " was changed, but a power cut may undo it: " + whyNot(failure) + ".");
}

// The record as the listing and the deletion pass show it: the writer's
// name, then the text from column 3, then a blank line. Every ESC shows as
// '^', so that the sysop sees what the record holds.
void showRecord(ChannelTable& channels, const StoryRecord& record) {
  showTyped(channels, record.userId, TypedEscapes::AllShown);
  showTyped(channels, record.text, TypedEscapes::AllShown, "  ");
  blankLine(channels);
}

}  // namespace

Screen passwordGate(ChannelTable& channels, std::string_view sysopPassword, Clock& clock,
                    BoardGate& gate, int& wrongAnswers) {
  printText(channels, "Enter Password to Continue");
  // Not echoed: readField on the line only reads.
  std::string typed = channels.get(ChannelTable::kCallerLine).readField();
  CallerLine& caller = *channels.callerLine();
  std::size_t typedBefore = caller.device().waitingInput();
  BoardGate::Answer answer = gate.answer(typed == sysopPassword);
  if (answer.admitted) return Screen::SysopMenu;
  // A refusal waits for its turn on the board, is told at once, and then
  // costs the caller its two seconds and the keys typed meanwhile (a line
  // feed that came with the Enter stays); a third in one call ends it. The
  // waits are on the line, so that a hang-up or the host's signal ends them.
  caller.waitTakingInput(clock, clock.now() + answer.untilTurn, typedBefore);
  printLine(channels, "Wrong Password Input");
  channels.flushCallerLine();
  caller.waitTakingInput(clock, clock.now() + BoardGate::kRefusalTime, typedBefore);
  caller.device().discardTypeAhead(0);
  if (++wrongAnswers >= kWrongPasswordLimit) throw CallerGone{std::string(kTooManyGuesses)};
  return Screen::MainMenu;
}

Screen sysopMenu(ChannelTable& channels) {
  clearScreen(channels);
  for (int i = 0; i < 5; ++i) blankLine(channels);
  printText(channels, std::string(30, ' ') + "\x1b");
  showLine(channels, "[32m Yarnspin");
  printText(channels, std::string(32, ' ') + "\x1b");
  showLine(channels, "[37m Sysop Menu");
  blankLine(channels);
  blankLine(channels);
  setColour(channels, "[32m");
  showLine(channels, "      A.  READ STORY WITH USERID's");
  showLine(channels, "      B.  DELETE LINE");
  showLine(channels, "      C.  RESET STORY");
  showLine(channels, "      D.  QUIT SYSOP OPTIONS");
  blankLine(channels);
  showLine(channels, "Enter Choice");

  std::uint8_t key = readKey(channels);
  showLine(channels, keyText(key));
  switch (upperCase(key)) {
    case 'A':
      return Screen::StoryListing;
    case 'B':
      return Screen::DeletionPass;
    case 'C':
      return Screen::StoryReset;
    default:
      return Screen::MainMenu;  // D and every key the menu does not know
  }
}

Screen storyListing(ChannelTable& channels) {
  // A story left open by an error that the trap sent to the main menu.
  channels.close(kStoryChannel);
  ensureStoryExists(channels);
  channels.open(kStoryChannel, kStoryFile, ChannelMode::Input);
  LineCounter counter;
  clearScreen(channels);
  // No end test before the first record: an empty story ends the listing
  // with "Input past end of file".
  StoryRecord record;
  do {
    readRecord(channels, kStoryChannel, record);
    showRecord(channels, record);
    if (channels.get(kStoryChannel).atEnd()) keyPause(channels);
    if (counter.endsPage(kListingPageLength)) {
      keyPause(channels);
      clearScreen(channels);
    }
    counter.advance();
  } while (!channels.get(kStoryChannel).atEnd());
  channels.close(kStoryChannel);
  return Screen::SysopMenu;
}

Screen deletionPass(ChannelTable& channels, CommandRunner& commands, FileSystem& files) {
  // What an earlier pass or listing left open when an error (an empty story
  // among them) sent the sysop to the main menu.
  channels.close(kStoryChannel);
  (void)channels.tryClose(kScratchChannel);
  channels.open(kStoryChannel, kStoryFile, ChannelMode::Input);
  // The kept records go to a new file of this pass's own, which becomes
  // story.tmp once the sysop has answered: two passes at once never mix. It
  // holds the story, and is as readable as the story.
  FileReplacement scratch(files, std::string(kScratchFile), std::string(kStoryFile));
  // A failure that the pass reports itself leaves none of its channels open,
  // so that the sysop's next choice finds them free.
  auto giveUp = [&](const RunError& failure) {
    (void)channels.tryClose(kScratchChannel);  // what the failed file still held goes with it
    channels.close(kStoryChannel);
    return notChanged(channels, failure);
  };
  if (Failure failed = scratch.create()) return giveUp(*failed);
  channels.openReplacement(kScratchChannel, scratch);
  // As in the listing, an empty story raises "Input past end of file" here.
  StoryRecord record;
  do {
    readRecord(channels, kStoryChannel, record);
    clearScreen(channels);
    showRecord(channels, record);
    showLine(channels, "Delete This Line?    Hit Y to Delete.");
    if (upperCase(readKey(channels)) == 'Y') {
      printLine(channels, "Deleting line.");
    } else if (Failure failed = channels.disk(kScratchChannel).tryWrite(storyLine(record))) {
      return giveUp(*failed);
    }
  } while (!channels.get(kStoryChannel).atEnd());
  const FileIdentity walked = channels.disk(kStoryChannel).identity();
  const std::uint64_t walkedTo = channels.disk(kStoryChannel).consumed();
  channels.close(kStoryChannel);
  if (Failure failed = channels.tryClose(kScratchChannel)) return notChanged(channels, *failed);

  printLine(channels, "Are you satisfied with your changes? (Y/N)");
  std::uint8_t key = readKey(channels);
  showLine(channels, keyText(key));
  const bool confirmed = upperCase(key) == 'Y';

  // From here until the copy is done no door stores a line, and what they
  // stored while the sysop walked and answered joins the kept records. The
  // copy replaces story.dat whole; whatever stood after a byte 26 in the old
  // file was never part of the story and goes. The lock covers only the file
  // work: the answer's echo is sent and the line suspended for the copy
  // before it is taken, and what the pass has to say waits until it is let go.
  bool replaced = false;
  Failure failed;
  CommandResult copied;
  {
    channels.flushCallerLine();
    SuspendedLine suspended(confirmed ? channels.callerLine() : nullptr);
    StoryLock lock(files);
    // A lock that another program keeps past the limit leaves everything as
    // it was, story.tmp included.
    failed = lock.take();
    if (!failed) {
      replaced = !lock.stillIs(walked);
      if (confirmed && !replaced) {
        failed = lock.copyFrom(walkedTo, scratch.file(), [&] { channels.checkCaller(); });
      }
      if (!failed) failed = scratch.commit();
      // A copy program keeps the lock until it ends, even past the door.
      if (confirmed && !replaced && !failed) {
        copied = runCommandOnSuspendedLine(kDeletionCommand, commands, &lock.heldFile());
      }
    }
  }
  // story.tmp keeps the lines whatever the answer: a failure to write it is
  // told either way.
  if (failed) return notChanged(channels, *failed);
  if (!confirmed) return Screen::SysopMenu;
  if (replaced) {
    // Another pass or a reset replaced the story while this one went through
    // it: what it keeps is no longer the story, and lines stored since could
    // not be told apart.
    showLine(channels, "The story was not changed: it was replaced during the pass.");
    return Screen::SysopMenu;
  }
  if (copied.failure && copied.replacedAnyway) changedAnyway(channels, "story", *copied.failure);
  if (copied.failure && !copied.replacedAnyway) return notChanged(channels, *copied.failure);
  return Screen::SysopMenu;
}

Screen storyReset(ChannelTable& channels, CommandRunner& commands, FileSystem& files) {
  // The new title is written to a new file of this reset's own, which takes
  // story.ttl's place whole once Enter has come.
  FileReplacement newTitle(files, std::string(kTitleFile));
  Failure made = newTitle.create();
  if (made) return notChanged(channels, *made);
  channels.openReplacement(kTitleChannel, newTitle);
  CommandResult copied;
  {
    // Nothing reaches the caller while the lock is held: the menu's echo is
    // sent and the line suspended before it is taken.
    channels.flushCallerLine();
    SuspendedLine suspended(channels.callerLine());
    StoryLock lock(files);
    copied = lock.take();
    // A copy program keeps the lock until it ends, even past the door.
    if (!copied.failure) {
      copied = runCommandOnSuspendedLine(kResetCommand, commands, &lock.heldFile());
    }
  }
  if (copied.failure && !copied.replacedAnyway) {
    // The story is as it was: no new title for it.
    channels.close(kTitleChannel);
    return notChanged(channels, *copied.failure);
  }
  // The new story stands, if not surely for good: it gets its title.
  if (copied.failure) changedAnyway(channels, "story", *copied.failure);
  showLine(channels, "What Is the Title for the New Story?");
  std::string title;
  for (;;) {
    std::uint8_t key = readKey(channels);
    printText(channels, keyText(key));
    if (key == '\r') break;
    if (title.size() >= kStringLimit) {
      throw RunError(ErrorCode::IllegalFunctionCall, {{}, {}, "the title would pass 32,767 bytes"});
    }
    title.push_back(static_cast<char>(key));
  }
  Failure failed = channels.disk(kTitleChannel).tryWrite(storableTitle(title) + "\r\n");
  Failure closed = channels.tryClose(kTitleChannel);
  if (!failed) failed = closed;
  if (!failed) failed = newTitle.commit();
  if (failed && newTitle.replaced()) changedAnyway(channels, "title", *failed);
  if (failed && !newTitle.replaced()) {
    showLine(channels, "The title was not changed: " + whyNot(*failed) + ".");
  }
  return Screen::SysopMenu;
}

}  // namespace yarnspin
