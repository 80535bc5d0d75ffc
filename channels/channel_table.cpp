// SPDX-License-Identifier: MIT
#include "channels/channel_table.h"

#include <string>

#include "base/run_error.h"
#include "channels/caller_line.h"
#include "channels/channel_names.h"
#include "channels/disk_channel.h"
#include "files/file_replacement.h"
#include "line/serial_params.h"

namespace yarnspin {
namespace {

// Opens, finds and closes channels held in an array indexed by channel number, where an empty slot
// means a closed channel. An open first passes requireFree, then sorts the name into a device, a
// port or a disk path, and fills the slot as its last step, so an error on the way leaves the slot
// empty. Disk channels call back into the table while they wait and read, which is how a disk read
// comes to flush the caller's line and notice that the caller has gone.
ErrorDetail aboutChannel(ChannelNumber n) {
  return {"channel " + std::to_string(n), {}, {}};
}

}  // namespace

// The range is tested before the slot is looked at, since 256 or more would index past the array.
void ChannelTable::requireFree(ChannelNumber n) {
  breaks_.check();
  if (!validNumber(n)) throw RunError(ErrorCode::BadFileNameOrNumber, aboutChannel(n));
  if (channels_[n]) throw RunError(ErrorCode::FileAlreadyOpen, aboutChannel(n));
}

void ChannelTable::open(ChannelNumber n, std::string_view name, ChannelMode mode) {
  requireFree(n);
  ChannelName parsed = parseChannelName(name);
  switch (parsed.kind) {
    case ChannelName::Kind::OtherDevice:
      throw RunError(ErrorCode::DeviceUnavailable,
                     {std::string(name), {}, "not a device of this door"});
    case ChannelName::Kind::SerialPort: {
      std::string label = "COM" + std::to_string(parsed.port);
      // The label is compared, so COM1 and COM2 may be open together but neither twice. This comes
      // before the parameters are parsed: a second "com1:" is refused as already open whatever
      // follows the colon.
      for (auto& channel : channels_) {
        auto* line = dynamic_cast<CallerLine*>(channel.get());
        if (line && line->label() == label) {
          throw RunError(ErrorCode::FileAlreadyOpen, line->about());
        }
      }
      LineSettings settings = parseParameterText(parsed.parameterText, parsed.port, name);
      std::string device = comDevices_.nameOf(parsed.port);
      std::optional<LineName> line = parseLineName(device);
      if (!line) {
        throw RunError(ErrorCode::DeviceUnavailable,
                       {label, device, "not a device, rfc2217://HOST:PORT or another line name"});
      }
      channels_[n] = std::make_unique<CallerLine>(n, label, lines_.open(*line, settings, label));
      return;
    }
    case ChannelName::Kind::DiskFile:
      break;
  }
  // A name that reached this point is a disk path, which cannot serve as a serial channel. For a
  // port name the mode is not looked at.
  if (mode == ChannelMode::Serial) {
    throw RunError(ErrorCode::BadFileName, {std::string(name), {}, "not a port (COM1: or COM2:)"});
  }

  auto channel = std::make_unique<DiskChannel>(n, mode, files_, parsed.path);
  // Both hooks hold this table's address, so the table must stay where it is while the channel
  // lives.
  channel->beforeWaiting([this] { flushCallerLine(); });
  channel->beforeEachBlock([this] { checkCaller(); });
  // The identity belongs to the built channel, so the comparison follows construction. It matches
  // files rather than spellings: a link and its target count as one. Input skips the scan, which
  // lets readers share a file.
  if (mode != ChannelMode::Input) {
    for (auto& other : channels_) {
      auto* disk = dynamic_cast<DiskChannel*>(other.get());
      if (disk && disk->identity() == channel->identity()) {
        throw RunError(ErrorCode::FileAlreadyOpen, channel->about());
      }
    }
  }
  channels_[n] = std::move(channel);
}

void ChannelTable::openLine(ChannelNumber n, const LineName& line, const LineSettings& settings,
                            std::string_view label) {
  requireFree(n);
  // Unlike open, this refuses when a caller's line is open under whatever label.
  if (CallerLine* open = callerLine()) throw RunError(ErrorCode::FileAlreadyOpen, open->about());
  channels_[n] =
      std::make_unique<CallerLine>(n, std::string(label), lines_.open(line, settings, label));
}

void ChannelTable::openReplacement(ChannelNumber n, FileReplacement& replacement) {
  requireFree(n);
  channels_[n] =
      std::make_unique<DiskChannel>(n, files_, replacement.name(), replacement.sharedFile());
}

void ChannelTable::close(ChannelNumber n) {
  raise(tryClose(n));
}

Failure ChannelTable::tryClose(ChannelNumber n) {
  breaks_.check();
  if (!validNumber(n) || !channels_[n]) return std::nullopt;
  // The slot is emptied before the channel closes, so the number is free again even when closing
  // returns a failure.
  std::unique_ptr<TextChannel> channel = std::move(channels_[n]);
  return channel->closeChannel();
}

std::vector<RunError> ChannelTable::closeAll() noexcept {
  std::vector<RunError> failures;
  // No break check runs here, so a pending break cannot leave channels open. One failure does not
  // stop the rest from closing.
  for (auto& slot : channels_) {
    if (!slot) continue;
    std::unique_ptr<TextChannel> channel = std::move(slot);
    if (std::optional<RunError> failure = channel->closeChannel()) failures.push_back(*failure);
  }
  return failures;
}

void ChannelTable::notOpen(ChannelNumber n) {
  throw RunError(ErrorCode::BadFileNameOrNumber, aboutChannel(n));
}

DiskChannel& ChannelTable::disk(ChannelNumber n) {
  // A closed or invalid number has already thrown in get, so a null here means an open channel of
  // another type.
  auto* channel = dynamic_cast<DiskChannel*>(&get(n));
  if (!channel) throw RunError(ErrorCode::BadFileMode, aboutChannel(n));
  return *channel;
}

void ChannelTable::flushCallerLine() noexcept {
  if (CallerLine* line = callerLine()) line->flush();
}

void ChannelTable::checkCaller() {
  breaks_.check();
  if (CallerLine* line = callerLine()) line->device().checkPresent();
}

CallerLine* ChannelTable::callerLine() {
  // The lowest-numbered caller's line wins.
  for (auto& channel : channels_) {
    if (auto* line = dynamic_cast<CallerLine*>(channel.get())) return line;
  }
  return nullptr;
}

}  // namespace yarnspin
