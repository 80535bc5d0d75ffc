// SPDX-License-Identifier: MIT
#include "core/run_loop.h"

#include <cstddef>
#include <exception>
#include <iterator>
#include <new>

#include "base/line_device.h"
#include "core/end_of_run.h"
#include "core/host_start_up.h"
#include "core/main_menu.h"
#include "core/start_up.h"
#include "story/story_screens.h"
#include "sysop/sysop_screens.h"

namespace yarnspin {

namespace {

// One screen: the name the fatal report gives it, and what runs it with the
// parts of the run it works with.
struct ScreenEntry {
  Screen screen;
  std::string_view name;
  Screen (*run)(Door& door);
};

constexpr ScreenEntry kScreens[] = {
    {Screen::StartUp, "start-up",
     [](Door& door) {
       return door.hostStart ? startUpFromHost(door, *door.hostStart) : startUp(door);
     }},
    {Screen::MainMenu, "main menu",
     [](Door& door) { return mainMenu(door.channels, door.state.storyTitle); }},
    {Screen::StoryReader, "story reader", [](Door& door) { return storyReader(door.channels); }},
    {Screen::LineEntry, "line entry",
     [](Door& door) {
       return lineEntry(door.channels, door.host.console, door.state.callerName(),
                        door.hostStart ? LostLineNotice::TellCaller : LostLineNotice::Silent);
     }},
    {Screen::PasswordGate, "password gate",
     [](Door& door) {
       BoardGate gate(door.host.files, door.host.clock, door.host.console, door.state.node);
       return passwordGate(door.channels, door.state.sysopPassword, door.host.clock, gate,
                           door.wrongPasswords);
     }},
    {Screen::SysopMenu, "sysop menu", [](Door& door) { return sysopMenu(door.channels); }},
    {Screen::StoryListing, "story listing", [](Door& door) { return storyListing(door.channels); }},
    {Screen::DeletionPass, "line deletion",
     [](Door& door) { return deletionPass(door.channels, door.host.commands, door.host.files); }},
    {Screen::StoryReset, "story reset",
     [](Door& door) { return storyReset(door.channels, door.host.commands, door.host.files); }},
};

// The table holds every screen but the end, in the order of their names.
constexpr bool tableInOrder() {
  for (std::size_t i = 0; i < std::size(kScreens); ++i) {
    if (kScreens[i].screen != static_cast<Screen>(i)) return false;
  }
  return std::size(kScreens) == static_cast<std::size_t>(Screen::EndOfRun);
}
static_assert(tableInOrder(), "one entry per screen, in the order of Screen");

const ScreenEntry& entryOf(Screen screen) {
  return kScreens[static_cast<std::size_t>(screen)];
}

// Where an error arose, for the fatal report.
std::string_view nameOf(Screen screen) {
  return screen == Screen::EndOfRun ? "end of run" : entryOf(screen).name;
}

}  // namespace

int runDoor(Door& door) {
  Screen current = Screen::StartUp;
  // A host of today is told of a failed start at once, with the reason.
  auto hostStartFailed = [&] { return door.hostStart && current == Screen::StartUp; };
  for (;;) {
    try {
      if (current == Screen::EndOfRun) return endRun(door);
      current = entryOf(current).run(door);
      door.host.breaks.check();
    } catch (const RunError& error) {
      if (hostStartFailed()) return startUpFailure(door, error.account());
      if (!door.trap.take(error)) return fatalStop(door, error, nameOf(current));
      reportTrappedError(door, error, nameOf(current));
      current = Screen::MainMenu;
    } catch (const HostBreak&) {
      return fatalStopForBreak(door);
    } catch (const CallerGone& gone) {
      return endForCallerGone(door, gone.reason);
    } catch (const std::bad_alloc&) {
      if (hostStartFailed()) {
        return startUpFailure(door, RunError(ErrorCode::OutOfMemory).account());
      }
      return fatalStop(door, RunError(ErrorCode::OutOfMemory), nameOf(current));
    } catch (const std::exception& failure) {
      // A thread that cannot start and the like: not the door's own errors,
      // but the run still ends in order, with a report.
      if (hostStartFailed()) return startUpFailure(door, internalFailure(failure.what()));
      return fatalStopForFailure(door, failure.what(), nameOf(current));
    } catch (...) {
      if (hostStartFailed()) return startUpFailure(door, internalFailure("unknown"));
      return fatalStopForFailure(door, "unknown", nameOf(current));
    }
  }
}

}  // namespace yarnspin
