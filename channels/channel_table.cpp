#include "channels/channel_table.h"

#include <string>

#include "channels/caller_line.h"
#include "channels/disk_channel.h"
#include "channels/run_error.h"
#include "channels/serial_params.h"
#include "host/break_signal.h"
#include "host/file_names.h"

namespace yarnspin {
namespace {

bool validNumber(ChannelNumber n) {
  return n >= 1 && n <= 255;
}

ErrorDetail aboutChannel(ChannelNumber n) {
  return {"channel " + std::to_string(n), {}, {}};
}

}  // namespace

void ChannelTable::open(ChannelNumber n, std::string_view name, ChannelMode mode) {
  BreakSignal::check();
  if (!validNumber(n)) throw RunError(ErrorCode::BadFileNameOrNumber, aboutChannel(n));
  if (channels_[n]) throw RunError(ErrorCode::FileAlreadyOpen, aboutChannel(n));

  ChannelName parsed = parseChannelName(name);
  switch (parsed.kind) {
    case ChannelName::Kind::OtherDevice:
      throw RunError(ErrorCode::DeviceUnavailable,
                     {std::string(name), {}, "not a device of this door"});
    case ChannelName::Kind::SerialPort: {
      for (auto& channel : channels_) {
        auto* line = dynamic_cast<CallerLine*>(channel.get());
        if (line && line->port() == parsed.port) {
          throw RunError(ErrorCode::FileAlreadyOpen, line->about());
        }
      }
      LineSettings settings = parseParameterText(parsed.parameterText, parsed.port, name);
      std::unique_ptr<LineDevice> device = lineOpener_(parsed.port, settings);
      channels_[n] = std::make_unique<CallerLine>(n, parsed.port, std::move(device));
      return;
    }
    case ChannelName::Kind::DiskFile:
      break;
  }
  if (mode == ChannelMode::Serial) {
    throw RunError(ErrorCode::BadFileName, {std::string(name), {}, "not a port (COM1: or COM2:)"});
  }

  auto channel = std::make_unique<DiskChannel>(n, mode, parsed.path);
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

void ChannelTable::close(ChannelNumber n) {
  BreakSignal::check();
  if (!validNumber(n) || !channels_[n]) return;
  std::unique_ptr<TextChannel> channel = std::move(channels_[n]);
  if (std::optional<RunError> failure = channel->closeChannel()) throw *failure;
}

std::vector<RunError> ChannelTable::closeAll() noexcept {
  std::vector<RunError> failures;
  for (auto& slot : channels_) {
    if (!slot) continue;
    std::unique_ptr<TextChannel> channel = std::move(slot);
    if (std::optional<RunError> failure = channel->closeChannel()) failures.push_back(*failure);
  }
  return failures;
}

TextChannel& ChannelTable::get(ChannelNumber n) {
  BreakSignal::check();
  if (!validNumber(n) || !channels_[n]) {
    throw RunError(ErrorCode::BadFileNameOrNumber, aboutChannel(n));
  }
  return *channels_[n];
}

bool ChannelTable::isOpen(ChannelNumber n) const {
  return validNumber(n) && channels_[n];
}

CallerLine* ChannelTable::callerLine() {
  for (auto& channel : channels_) {
    if (auto* line = dynamic_cast<CallerLine*>(channel.get())) return line;
  }
  return nullptr;
}

}  // namespace yarnspin
