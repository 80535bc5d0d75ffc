#pragma once

#include <memory>
#include <string>

#include "channels/line_device.h"
#include "channels/text_channel.h"

namespace yarnspin {

// The caller's serial line as channel 1: a line ends with a carriage return
// alone, and reads never meet an end of data.
class CallerLine : public TextChannel {
 public:
  CallerLine(ChannelNumber number, int port, std::unique_ptr<LineDevice> device)
      : TextChannel(number, ChannelMode::Serial), port_(port), device_(std::move(device)) {}

  int port() const { return port_; }
  LineDevice& device() { return *device_; }

  std::optional<RunError> closeChannel() noexcept override {
    device_->shut();
    return std::nullopt;
  }
  ErrorDetail about() const override { return {"COM" + std::to_string(port_), {}, {}}; }

 protected:
  void writeBytes(std::string_view bytes) override { device_->send(bytes); }
  std::optional<std::uint8_t> nextByte() override { return device_->receive(); }
  std::string_view endOfLine() const override { return "\r"; }

 private:
  int port_;
  std::unique_ptr<LineDevice> device_;
};

}  // namespace yarnspin
