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

  void flush() override { device_->flush(); }
  std::optional<RunError> closeChannel() noexcept override {
    device_->shut();
    return std::nullopt;
  }
  ErrorDetail about() const override { return {label_, {}, {}}; }

  // One byte at a time, as the caller types it: the byte not yet taken waits here.
  std::span<const std::uint8_t> available() override {
    if (!holding_) {
      held_ = device_->receive();
      holding_ = true;
    }
    return {&held_, 1};
  }
  void consume(std::size_t count) override {
    if (count > 0) holding_ = false;
  }

 protected:
  void writeBytes(std::string_view bytes) override { device_->send(bytes); }
  void writePieces(std::span<const std::string_view> pieces) override {
    device_->sendPieces(pieces);
  }
  std::string_view endOfLine() const override { return "\r"; }

 private:
  std::string label_;
  std::unique_ptr<LineDevice> device_;
  std::uint8_t held_ = 0;
  bool holding_ = false;
};

}  // namespace yarnspin
