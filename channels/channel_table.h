// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_system.h"
#include "base/host_break.h"
#include "base/line_device.h"
#include "base/line_name.h"
#include "channels/text_channel.h"

namespace yarnspin {

class CallerLine;
class DiskChannel;
class FileReplacement;

// The door's numbered channels, on the host's files and caller's line. Every
// operation first runs the host's break check, so a Ctrl+C is noticed between
// any two steps.
class ChannelTable {
 public:
  static constexpr ChannelNumber kCallerLine = 1;

  // COM1: and COM2: open the lines that `comDevices` names.
  ChannelTable(FileSystem& files, LineOpener& lines, ComDevices comDevices, BreakWatch& breaks)
      : files_(files), lines_(lines), comDevices_(std::move(comDevices)), breaks_(breaks) {}
  ChannelTable(const ChannelTable&) = delete;
  ChannelTable& operator=(const ChannelTable&) = delete;

  // Opens channel `n` on `name`. Throws RunError: "Bad file name or number"
  // for n outside 1 to 255, "File already open" when n is open, when the port
  // is open on another channel, or when the file is opened for output or
  // append while another channel has it open, "Bad file name" for an invalid
  // name, and the errors of the file or the line.
  void open(ChannelNumber n, std::string_view name, ChannelMode mode);

  // Opens channel `n` on the caller's line `line` with `settings`, as the
  // serial channel of a host that names the line itself; `label` is what the
  // errors call it. Throws RunError: "Bad file name or number", "File already
  // open" (n, or a caller's line, open), and the errors of the line.
  void openLine(ChannelNumber n, const LineName& line, const LineSettings& settings,
                std::string_view label);

  // Opens channel `n` for output on the new file of `replacement` (created),
  // which takes its target's place when the replacement is committed. Throws
  // RunError as open.
  void openReplacement(ChannelNumber n, FileReplacement& replacement);

  // Closes `n`; nothing happens when it is not open. The channel is closed
  // either way; a failure to write out its buffer is then raised.
  void close(ChannelNumber n);

  // Closes `n` as close does, returning the failure to write out its buffer
  // instead of raising it.
  Failure tryClose(ChannelNumber n);

  // Closes every open channel, and returns the failures met on the way.
  std::vector<RunError> closeAll() noexcept;

  // The open channel `n`. Throws RunError "Bad file name or number" when it is not open.
  TextChannel& get(ChannelNumber n) {
    breaks_.check();
    if (!validNumber(n) || !channels_[n]) notOpen(n);
    return *channels_[n];
  }
  // The open disk channel `n`. Throws RunError as get, and "Bad file mode"
  // for the caller's line.
  DiskChannel& disk(ChannelNumber n);

  // The caller's line, or nullptr when no serial channel is open.
  CallerLine* callerLine();

  // Throws as the host's break check does, and CallerGone once the caller's
  // line (when one is open) has seen the caller go; never waits. Disk
  // channels run it before each block they read.
  void checkCaller();

  // Hands what the screen has drawn on the caller's line to the device now,
  // before a wait that is not a read of the line (another door's lock).
  // Nothing happens without a caller's line.
  void flushCallerLine() noexcept;

  // What clears the caller's screen: a form feed, or the ANSI sequence for a
  // host whose callers' terminals take a form feed as a line feed.
  const std::string& screenClear() const { return screenClear_; }
  void setScreenClear(std::string code) { screenClear_ = std::move(code); }

  // Whether what callers typed reaches other callers defused (see
  // defusedTyped): on for callers on terminals that act on any sequence or
  // control byte, off for the classic start-up, which sends it as it is.
  bool defusesTypedEscapes() const { return defusesTypedEscapes_; }
  void setDefusesTypedEscapes(bool on) { defusesTypedEscapes_ = on; }

  // What puts the door's own look back after a caller's colours: ESC [0m,
  // then ESC and the code of the colour the screen set last (setColour);
  // ESC [0m alone before any.
  const std::string& colourReset() const { return colourReset_; }
  void setScreenColour(std::string_view code) {
    colourReset_.assign(kAttributesOff).append(1, '\x1b').append(code);
  }

 private:
  // 1 to 255: the numbers a channel may have.
  static constexpr bool validNumber(ChannelNumber n) { return n >= 1 && n <= 255; }
  // The checks of every open: a number in range and not open.
  void requireFree(ChannelNumber n);
  // Throws RunError "Bad file name or number" for `n`.
  [[noreturn]] static void notOpen(ChannelNumber n);

  std::array<std::unique_ptr<TextChannel>, 256> channels_;
  FileSystem& files_;
  LineOpener& lines_;
  ComDevices comDevices_;
  BreakWatch& breaks_;
  std::string screenClear_ = "\f";
  bool defusesTypedEscapes_ = false;
  static constexpr std::string_view kAttributesOff = "\x1b[0m";
  std::string colourReset_{kAttributesOff};
};

}  // namespace yarnspin
