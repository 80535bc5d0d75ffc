// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/line_device.h"
#include "channels/caller_charset.h"
#include "channels/cp437.h"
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

  // How long the rest of a UTF-8 sequence may take after its first byte.
  static constexpr milliseconds kSequenceWait{50};

  // Host mode: takes the caller's letters as `charset` says (the classic
  // start-up takes every byte as it is). Folded input reaches every reader
  // of the channel, the screens' echo included, as the one CP437 byte;
  // `clock` times the wait for a sequence's rest (kSequenceWait).
  void useCharset(CallerCharset charset, Clock& clock) {
    folder_.reset();
    if (charset != CallerCharset::Cp437) folder_.emplace();
    translateOutput_ = charset == CallerCharset::Utf8;
    clock_ = &clock;
  }

  // Lets the time until `until` on `clock` pass on the line, taking what the
  // caller types meanwhile: the first `keep` bytes taken are still to be read
  // (each counts `keep` down), the rest are dropped. The wait ends early as a
  // read does: CallerGone when the caller has gone, the host has ended the
  // call or the call's time is up, HostBreak on a host break, RunError for a
  // line error.
  void waitTakingInput(Clock& clock, Instant until, std::size_t& keep) {
    while (clock.now() < until) {
      std::optional<std::uint8_t> byte = device_->receiveBy(until);
      if (!byte) return;
      if (keep == 0) continue;
      --keep;
      decided_ += folder_ ? folder_->take(*byte) : std::string(1, static_cast<char>(*byte));
    }
  }

  void flush() override { device_->flush(); }
  std::optional<RunError> closeChannel() noexcept override {
    device_->shut();
    return std::nullopt;
  }
  ErrorDetail about() const override { return {label_, {}, {}}; }

  // One byte at a time, as the caller types it: the byte not yet taken waits here.
  std::span<const std::uint8_t> available() override {
    if (!holding_) {
      held_ = nextByte();
      holding_ = true;
    }
    return {&held_, 1};
  }
  void consume(std::size_t count) override {
    if (count > 0) holding_ = false;
  }

 protected:
  void writeBytes(std::string_view bytes) override {
    if (translateOutput_) {
      device_->send(utf8FromCp437(bytes));
    } else {
      device_->send(bytes);
    }
  }
  void writePieces(std::span<const std::string_view> pieces) override {
    if (!translateOutput_) {
      device_->sendPieces(pieces);
      return;
    }
    std::vector<std::string> translated(pieces.begin(), pieces.end());
    std::vector<std::string_view> views;
    for (std::string& piece : translated) views.emplace_back(piece = utf8FromCp437(piece));
    device_->sendPieces(views);
  }
  std::string_view endOfLine() const override { return "\r"; }

 private:
  // The caller's next byte, folded when a folder is in use.
  std::uint8_t nextByte() {
    while (decided_.empty()) {
      if (!folder_) return device_->receive();
      if (folder_->held() > 0) {
        std::optional<std::uint8_t> next = device_->receiveBy(sequenceDeadline_);
        decided_ += next ? folder_->take(*next) : folder_->expire();
      } else {
        decided_ += folder_->take(device_->receive());
      }
      if (folder_->held() == 1) sequenceDeadline_ = clock_->now() + kSequenceWait;
    }
    auto byte = static_cast<std::uint8_t>(decided_.front());
    decided_.erase(0, 1);
    return byte;
  }

  std::string label_;
  std::unique_ptr<LineDevice> device_;
  std::uint8_t held_ = 0;
  bool holding_ = false;
  std::optional<Utf8Folder> folder_;
  std::string decided_;  // folded bytes not yet handed on
  Instant sequenceDeadline_{};
  Clock* clock_ = nullptr;
  bool translateOutput_ = false;
};

}  // namespace yarnspin
