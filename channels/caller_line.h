#pragma once

#include <memory>
#include <string>

#include "base/line_device.h"
#include "channels/text_channel.h"

namespace yarnspin {

// The caller's serial line as channel 1: a line ends with a carriage return
// alone, and reads never meet an end of data.
class CallerLine : public TextChannel {
 public:
  // `label` names the line in errors: "COM1".
  CallerLine(ChannelNumber number, std::string label, std::unique_ptr<LineDevice> device)
      : TextChannel(number, ChannelMode::Serial),
        label_(std::move(label)),
        device_(std::move(device)) {}

  const std::string& label() const { return label_; }
  LineDevice& device() { return *device_; }

  std::optional<RunError> closeChannel() noexcept override {
    device_->shut();
    return std::nullopt;
  }
  ErrorDetail about() const override { return {label_, {}, {}}; }

 protected:
  void writeBytes(std::string_view bytes) override { device_->send(bytes); }
  std::optional<std::uint8_t> nextByte() override { return device_->receive(); }
  std::string_view endOfLine() const override { return "\r"; }

 private:
  std::string label_;
  std::unique_ptr<LineDevice> device_;
};

}  // namespace yarnspin
