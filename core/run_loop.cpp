#include "core/run_loop.h"

#include <exception>
#include <new>

#include "channels/line_device.h"
#include "core/end_of_run.h"
#include "core/main_menu.h"
#include "core/start_up.h"
#include "host/break_signal.h"
#include "story/story_screens.h"
#include "sysop/sysop_screens.h"

namespace yarnspin {

std::string_view screenName(Screen screen) {
  switch (screen) {
    case Screen::StartUp:
      return "start-up";
    case Screen::MainMenu:
      return "main menu";
    case Screen::StoryReader:
      return "story reader";
    case Screen::LineEntry:
      return "line entry";
    case Screen::PasswordGate:
      return "password gate";
    case Screen::SysopMenu:
      return "sysop menu";
    case Screen::UserIdListing:
      return "story listing";
    case Screen::DeletionPass:
      return "line deletion";
    case Screen::StoryReset:
      return "story reset";
    case Screen::EndOfRun:
      return "end of run";
  }
  return "door";
}

Screen runScreen(Screen screen, Door& door) {
  switch (screen) {
    case Screen::StartUp:
      return startUp(door);
    case Screen::MainMenu:
      return mainMenu(door);
    case Screen::StoryReader:
      return storyReader(door);
    case Screen::LineEntry:
      return lineEntry(door);
    case Screen::PasswordGate:
      return passwordGate(door);
    case Screen::SysopMenu:
      return sysopMenu(door);
    case Screen::UserIdListing:
      return userIdListing(door);
    case Screen::DeletionPass:
      return deletionPass(door);
    case Screen::StoryReset:
      return storyReset(door);
    case Screen::EndOfRun:
      break;
  }
  return Screen::EndOfRun;
}

int runDoor(Door& door) {
  Screen current = Screen::StartUp;
  for (;;) {
    try {
      if (current == Screen::EndOfRun) return endRun(door);
      current = runScreen(current, door);
      BreakSignal::check();
    } catch (const RunError& error) {
      if (!door.trap.take(error)) return fatalStop(door, error, current);
      current = Screen::MainMenu;
    } catch (const HostBreak&) {
      return fatalStopForBreak(door);
    } catch (const CallerGone& gone) {
      return endForCallerGone(door, gone.reason);
    } catch (const std::bad_alloc&) {
      return fatalStop(door, RunError(ErrorCode::OutOfMemory), current);
    } catch (const std::exception& failure) {
      // A thread that cannot start and the like: not the door's own errors,
      // but the run still ends in order, with a report.
      return fatalStopForFailure(door, failure.what(), current);
    } catch (...) {
      return fatalStopForFailure(door, "unknown", current);
    }
  }
}

}  // namespace yarnspin
