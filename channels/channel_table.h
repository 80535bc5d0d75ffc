#pragma once

#include <array>
#include <memory>
#include <string_view>
#include <vector>

#include "channels/line_device.h"
#include "channels/text_channel.h"

namespace yarnspin {

class CallerLine;

// The door's numbered channels. Every operation first runs the host's break
// check, so a Ctrl+C is noticed between any two steps.
class ChannelTable {
 public:
  static constexpr ChannelNumber kCallerLine = 1;

  explicit ChannelTable(LineOpener lineOpener) : lineOpener_(std::move(lineOpener)) {}
  ChannelTable(const ChannelTable&) = delete;
  ChannelTable& operator=(const ChannelTable&) = delete;

  // Opens channel `n` on `name`. Throws RunError: "Bad file name or number"
  // for n outside 1 to 255, "File already open" when n is open or when the
  // file (or port) is open for output or append on another channel, "Bad file
  // name" for an invalid name, and the errors of the file or the line.
  void open(ChannelNumber n, std::string_view name, ChannelMode mode);

  // Closes `n`; nothing happens when it is not open. The channel is closed
  // either way; a failure to write out its buffer is then raised.
  void close(ChannelNumber n);

  // Closes every open channel, and returns the failures met on the way.
  std::vector<RunError> closeAll() noexcept;

  // The open channel `n`. Throws RunError "Bad file name or number" when it is not open.
  TextChannel& get(ChannelNumber n);

  bool isOpen(ChannelNumber n) const;

  // The caller's line, or nullptr when no serial channel is open.
  CallerLine* callerLine();

 private:
  std::array<std::unique_ptr<TextChannel>, 256> channels_;
  LineOpener lineOpener_;
};

}  // namespace yarnspin
