// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/line_device.h"
#include "channels/caller_charset.h"
#include "channels/cp437.h"
#include "channels/terminal_probe.h"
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
  // start-up takes every byte as it is; Auto is Either until the probe has
  // found more). Folded input reaches every reader of the channel, the
  // screens' echo included, as the one CP437 byte; `clock` times the wait
  // for a sequence's rest (kSequenceWait) and the probe's waits. A sequence
  // begun stays begun when the folding stays on.
  void useCharset(CallerCharset charset, Clock& clock) {
    if (charset == CallerCharset::Cp437) {
      folder_.reset();
    } else if (!folder_) {
      folder_.emplace();
    }
    translateOutput_ = charset == CallerCharset::Utf8;
    clock_ = &clock;
  }

  // How long the probe waits for the terminal's two answers.
  static constexpr milliseconds kProbeWait{300};
  // How long after the probe an answer is still taken out of the caller's
  // keys, unless both have come before.
  static constexpr milliseconds kLateAnswerWatch{5000};
  // How long the rest of an answer may take after its ESC, while answers are
  // looked for: a key that starts as one (ESC alone) waits no longer.
  static constexpr milliseconds kAnswerRestWait{500};

  // Host mode, before the first screen (after useCharset, whose clock it
  // uses): sends kTerminalProbe as it is and waits up to kProbeWait for the
  // terminal's two answers, no longer once both have come. The answers never
  // reach a reader of the channel: they are taken out of what the caller
  // types, late ones too, until both have come or kLateAnswerWatch has passed
  // since the probe, and every other byte is read in the order it came, the
  // keys typed during the probe as if typed after it. The wait ends early as
  // a read does (CallerGone, HostBreak, RunError).
  TerminalFound probeTerminal() {
    device_->send(kTerminalProbe);
    const Instant sent = clock_->now();
    const Instant deadline = sent + kProbeWait;
    answers_.emplace();
    answerCount_ = 0;
    watchEnd_ = sent + kLateAnswerWatch;
    while (answers_ && clock_->now() < deadline) {
      std::optional<std::uint8_t> byte = device_->receiveBy(deadline);
      if (!byte) break;
      take(*byte);
    }
    if (answerCount_ < probeAnswers_.size()) return TerminalFound::NoAnswer;
    return judgeProbeAnswers(probeAnswers_[0], probeAnswers_[1]);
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
      if (keep == 0) {
        dropTaken(*byte);
        continue;
      }
      --keep;
      take(*byte);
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
  // The caller's next byte, answers to the probe taken out and folded when
  // a folder is in use.
  std::uint8_t nextByte() {
    while (decided_.empty()) {
      if (!folder_ && !answers_) return device_->receive();
      if (std::optional<Instant> until = heldUntil()) {
        std::optional<std::uint8_t> next = device_->receiveBy(*until);
        if (next) {
          take(*next);
        } else {
          expireHeld(*until);
        }
      } else {
        take(device_->receive());
      }
    }
    auto byte = static_cast<std::uint8_t>(decided_.front());
    decided_.erase(0, 1);
    return byte;
  }

  // A byte from the device: past the answers' watch, then folded.
  void take(std::uint8_t byte) {
    if (answers_ && clock_->now() >= watchEnd_) endAnswerWatch();
    if (!answers_) {
      pass(byte);
      return;
    }
    CursorAnswerReader::Step step = answers_->take(byte);
    noteAnswer(step.answer);
    for (char passed : step.passed) pass(static_cast<std::uint8_t>(passed));
    if (answers_ && answers_->held() == 1) {
      answerDeadline_ = std::min(clock_->now() + kAnswerRestWait, watchEnd_);
    }
  }

  // A byte that the caller typed and a wait drops: an answer in it is still
  // taken, so that no part of one is later read as keys.
  void dropTaken(std::uint8_t byte) {
    if (answers_) noteAnswer(answers_->take(byte).answer);
  }

  void noteAnswer(const std::optional<CursorPosition>& answer) {
    if (!answer) return;
    if (answerCount_ < probeAnswers_.size()) probeAnswers_[answerCount_] = *answer;
    if (++answerCount_ >= probeAnswers_.size()) answers_.reset();
  }

  void endAnswerWatch() {
    std::string held = answers_->expire();
    answers_.reset();
    for (char passed : held) pass(static_cast<std::uint8_t>(passed));
  }

  // A byte that is the caller's, folded when a folder is in use.
  void pass(std::uint8_t byte) {
    if (!folder_) {
      decided_.push_back(static_cast<char>(byte));
      return;
    }
    decided_ += folder_->take(byte);
    if (folder_->held() == 1) sequenceDeadline_ = clock_->now() + kSequenceWait;
  }

  // When the bytes held (an answer begun, a sequence begun) are given up
  // unless more comes; nothing when none are held.
  std::optional<Instant> heldUntil() const {
    std::optional<Instant> until;
    if (folder_ && folder_->held() > 0) until = sequenceDeadline_;
    if (answers_ && answers_->held() > 0) {
      until = until ? std::min(*until, answerDeadline_) : answerDeadline_;
    }
    return until;
  }

  // Gives up what is held and due at `now`, a deadline that has passed: a
  // sequence's bytes came before those of an answer begun, which go to the
  // folder after them.
  void expireHeld(Instant now) {
    if (folder_ && folder_->held() > 0 && now >= sequenceDeadline_) decided_ += folder_->expire();
    if (answers_ && answers_->held() > 0 && now >= answerDeadline_) {
      if (now >= watchEnd_) {
        endAnswerWatch();
      } else {
        for (char passed : answers_->expire()) pass(static_cast<std::uint8_t>(passed));
      }
    }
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
  // While the probe's answers are looked for:
  std::optional<CursorAnswerReader> answers_;
  std::array<CursorPosition, 2> probeAnswers_{};
  std::size_t answerCount_ = 0;
  Instant watchEnd_{};        // the end of the look-out for late answers
  Instant answerDeadline_{};  // an answer begun is given up then
};

}  // namespace yarnspin
