// SPDX-License-Identifier: MIT
#include "line/serial_line.h"

#include <algorithm>
#include <utility>

#include "base/system_errors.h"

namespace yarnspin {

void ByteQueue::push(std::uint8_t byte) {
  bytes_[after(head_, size_)] = byte;
  ++size_;
}

std::uint8_t ByteQueue::pop() {
  std::uint8_t byte = bytes_[head_];
  head_ = after(head_, 1);
  --size_;
  return byte;
}

std::size_t ByteQueue::pushSome(std::span<const std::uint8_t> bytes) {
  std::size_t count = std::min(bytes.size(), room());
  std::size_t tail = after(head_, size_);
  std::size_t first = std::min(count, capacity_ - tail);
  std::copy_n(bytes.data(), first, bytes_.get() + tail);
  if (first < count) std::copy_n(bytes.data() + first, count - first, bytes_.get());
  size_ += count;
  return count;
}

std::size_t ByteQueue::peek(std::span<std::uint8_t> out) const {
  std::size_t count = std::min(out.size(), size_);
  std::size_t first = std::min(count, capacity_ - head_);
  std::copy_n(bytes_.get() + head_, first, out.data());
  std::copy_n(bytes_.get(), count - first, out.data() + first);
  return count;
}

void ByteQueue::drop(std::size_t count) {
  head_ = after(head_, count);
  size_ -= count;
}

SerialLine::SerialLine(PortControl& control, Clock& clock, BreakWatch& breaks, Limits limits,
                       Device device)
    : control_(control),
      clock_(clock),
      breaks_(breaks),
      limits_(limits),
      device_(device),
      transmitCapacity_(device == Device::Stream ? kStreamQueueBytes : kLineQueueBytes) {
  if (device_ == Device::Stream) screen_ = std::make_unique<std::uint8_t[]>(transmitCapacity_);
}

void SerialLine::waitFor(std::optional<Instant> deadline, bool checkBreak) {
  // The check before the wait catches a break recorded while nobody waited;
  // the I/O thread wakes the wait for a later one.
  if (checkBreak) breaks_.check();
  clock_.wait(mutex_, changed_, deadline);
  if (checkBreak) breaks_.check();
}

void SerialLine::describeAs(ErrorDetail about) {
  MutexLock lock(mutex_);
  about_ = std::move(about);
}

RunError SerialLine::failure(ErrorCode code, std::string reason) {
  ErrorDetail detail = about_;
  detail.reason = std::move(reason);
  return RunError(code, std::move(detail));
}

void SerialLine::throwLatched() {
  bool lineError = lineErrorLatch_;
  int systemError = std::exchange(lineErrorSystemError_, 0);
  lineErrorLatch_ = overflowLatch_ = false;
  if (lineError && systemError != 0) {
    ErrorDetail about = about_;
    about.reason.clear();
    throw errorFromErrno(systemError, IoStep::LineTransfer, std::move(about));
  }
  if (lineError) throw failure(ErrorCode::DeviceIoError, "a break, framing error or overrun");
  throw failure(ErrorCode::CommunicationBufferOverflow, "received bytes were lost");
}

void SerialLine::throwGone() {
  throw CallerGone{goneReason_ ? *goneReason_ : std::string(kHungUp)};
}

bool SerialLine::awaitDataSetReady(bool checkBreak) {
  Instant deadline = clock_.now() + limits_.openWait;
  while (!lines_.dsr) {
    if (goneReason_) return false;
    if (clock_.now() >= deadline) return false;
    waitFor(deadline, checkBreak);
  }
  return !goneReason_;
}

void SerialLine::open() {
  portSetControlLines(true, true);
  MutexLock lock(mutex_);
  if (awaitDataSetReady(true)) {
    phase_ = Phase::Open;
    return;
  }
  bool gone = goneReason_.has_value();
  phase_ = Phase::Shut;
  lock.unlock();
  portSetControlLines(false, false);
  portRelease();
  lock.lock();
  if (gone) throwGone();
  throw failure(ErrorCode::DeviceTimeout,
                "data-set-ready stayed off for " + durationText(limits_.openWait));
}

void SerialLine::send(std::string_view bytes) {
  sendPieces(std::span(&bytes, 1));
}

void SerialLine::sendPieces(std::span<const std::string_view> pieces) {
  std::size_t total = 0;
  for (std::string_view piece : pieces) total += piece.size();
  // On a stream, a line of a screen joins the screen collected so far.
  if (device_ == Device::Stream && total <= screenRoom_ - screenSize_) {
    collect(pieces, total);
    return;
  }
  MutexLock lock(mutex_);
  if (device_ == Device::Stream) {
    handOverScreen();
    if (total <= screenRoom_) {
      collect(pieces, total);
      return;
    }
    // What follows fills the queue: its room is known again at the end.
    screenRoom_ = 0;
  }
  // The usual case, a line of a screen: the lines are on and the queue has
  // room for all of it.
  if (total > 0 && total <= transmit_.room() && linesAllowSending() && !goneReason_ &&
      phase_ != Phase::Shut) {
    bool wasEmpty = transmit_.empty();
    for (std::string_view piece : pieces) {
      transmit_.pushSome(
          std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()));
    }
    // Bytes queued after others join them: those keep the I/O thread at
    // work, or are collected already.
    if (wasEmpty) outputCollected_ = true;
    if (device_ == Device::Stream) screenRoom_ = transmit_.room();
    return;
  }
  // While a modem line holds output: when the hold runs out.
  std::optional<Instant> holdDeadline;
  for (std::string_view bytes : pieces) {
    while (!bytes.empty()) {
      if (phase_ == Phase::Shut) throwGone();
      if (goneReason_) {
        // Nobody reads it; the hang-up counts once the caller's last byte is taken.
        if (!received_.empty() || takeHeldInput(lock)) return;
        throwGone();
      }
      if (!linesAllowSending()) {
        Instant now = clock_.now();
        if (!holdDeadline) holdDeadline = now + limits_.modemLineWait;
        if (now >= *holdDeadline) {
          throw failure(ErrorCode::DeviceTimeout,
                        std::string(lines_.dsr ? "clear-to-send" : "data-set-ready") +
                            " stayed off for " + durationText(limits_.modemLineWait));
        }
        // What is queued goes as soon as the lines allow it.
        releaseOutput(lock);
        waitFor(holdDeadline, true);
        continue;
      }
      holdDeadline.reset();
      if (transmit_.full()) {
        // What the door collected goes first; it may make room at once.
        if (outputCollected_) {
          releaseOutput(lock);
          continue;
        }
        waitFor(std::nullopt, true);
        continue;
      }
      bool wasEmpty = transmit_.empty();
      std::size_t count = transmit_.pushSome(
          std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
      bytes.remove_prefix(count);
      if (wasEmpty) outputCollected_ = true;
    }
  }
  if (device_ == Device::Stream) screenRoom_ = transmit_.room();
}

void SerialLine::collect(std::span<const std::string_view> pieces, std::size_t total) {
  std::uint8_t* to = screen_.get() + screenSize_;
  for (std::string_view piece : pieces) to = std::copy(piece.begin(), piece.end(), to);
  screenSize_ += total;
}

void SerialLine::handOverScreen() {
  if (device_ != Device::Stream) return;
  const bool open = !goneReason_ && phase_ != Phase::Shut;
  if (screenSize_ > 0 && open) {
    // Bytes queued after others join them, as a send's do.
    if (transmit_.empty()) outputCollected_ = true;
    transmit_.pushSome(std::span(screen_.get(), screenSize_));
  }
  screenSize_ = 0;
  // Once the caller is gone, each send meets the checks again.
  screenRoom_ = open ? transmit_.room() : 0;
}

void SerialLine::releaseOutput(MutexLock& lock) {
  if (!outputCollected_) return;
  outputCollected_ = false;
  // Held output waits for the lines on the I/O thread, as any queued output does.
  if (transmit_.empty() || goneReason_ || !linesAllowSending()) return;
  MutexUnlock unlocked(lock, mutex_);
  portWriteThrough();
}

void SerialLine::flush() noexcept {
  MutexLock lock(mutex_);
  handOverScreen();
  releaseOutput(lock);
}

std::uint8_t SerialLine::receive() {
  MutexLock lock(mutex_);
  handOverScreen();
  std::optional<Instant> idleDeadline;
  for (;;) {
    if (phase_ == Phase::Shut) throwGone();
    // What the caller sent before going is taken first, down to what the
    // port still holds; the hang-up comes after the last of it.
    if (goneReason_ && received_.empty() && !takeHeldInput(lock)) throwGone();
    // Nothing typed yet: what the screen drew goes to the caller before the
    // door waits for the caller's answer. (Keys typed ahead are answered
    // first, their echoes collected with the rest.)
    if (received_.empty() && outputCollected_) {
      releaseOutput(lock);
      continue;
    }
    // One look at the clock serves each round's limits; a key typed ahead
    // on a call without an end needs none.
    const bool timed = callEnd_.has_value() || received_.empty();
    const Instant now = timed ? clock_.now() : Instant{};
    if (callEnd_ && now >= callEnd_->deadline) {
      // The farewell goes out with the shut that follows, as far as the
      // queue takes it.
      const std::string& farewell = callEnd_->farewell;
      screenRoom_ = 0;
      transmit_.pushSome(
          std::span(reinterpret_cast<const std::uint8_t*>(farewell.data()), farewell.size()));
      wakeIoThread();
      callEnd_.reset();
      throw CallerGone{std::string(kTimeUp)};
    }
    if (lineErrorLatch_ || overflowLatch_) throwLatched();
    if (!received_.empty()) {
      std::uint8_t byte = received_.pop();
      if (receiveHeld_ && received_.size() <= received_.capacity() / 2) {
        receiveHeld_ = false;
        wakeIoThread();
      }
      return byte;
    }
    if (!idleDeadline) idleDeadline = now + limits_.idleWait;
    if (now >= *idleDeadline) throw CallerGone{std::string(kNothingTyped)};
    Instant wakeAt = *idleDeadline;
    if (callEnd_) wakeAt = std::min(wakeAt, callEnd_->deadline);
    waitForInput(lock, wakeAt);
  }
}

std::optional<std::uint8_t> SerialLine::receiveBy(Instant deadline) {
  {
    MutexLock lock(mutex_);
    handOverScreen();
    // Waits only while receive would wait; what ends the wait is receive's to act on.
    for (;;) {
      if (!received_.empty() || goneReason_ || phase_ == Phase::Shut || lineErrorLatch_ ||
          overflowLatch_) {
        break;
      }
      if (outputCollected_) {
        releaseOutput(lock);
        continue;
      }
      const Instant now = clock_.now();
      if (callEnd_ && now >= callEnd_->deadline) break;
      if (now >= deadline) return std::nullopt;
      waitForInput(lock, callEnd_ ? std::min(deadline, callEnd_->deadline) : deadline);
    }
  }
  return receive();
}

void SerialLine::waitForInput(MutexLock& lock, Instant deadline) {
  if (std::exchange(inputLeftBelow_, false) && takeHeldInput(lock)) return;
  breaks_.check();
  doorWaitsAtPort_ = true;
  doorThread_ = std::this_thread::get_id();
  {
    MutexUnlock unlocked(lock, mutex_);
    portAwaitInput(deadline);
  }
  doorWaitsAtPort_ = false;
  breaks_.check();
}

bool SerialLine::takeHeldInput(MutexLock& lock) {
  if (carrierGone_) return !received_.empty();
  {
    MutexUnlock unlocked(lock, mutex_);
    portTakeInput();
  }
  return !received_.empty();
}

void SerialLine::notifyChanged() {
  changed_.signalAll(mutex_);
  if (doorWaitsAtPort_ && std::this_thread::get_id() != doorThread_ && !control_.wakeReader()) {
    lineFailed();
  }
}

void SerialLine::wakeIoThread() {
  if (!control_.wakeIoThread()) lineFailed();
}

void SerialLine::lineFailed() {
  becomeGone(kLineFailed);
  changed_.signalAll(mutex_);
}

void SerialLine::checkPresent() {
  MutexLock lock(mutex_);
  if (goneReason_ || phase_ == Phase::Shut) throwGone();
}

void SerialLine::becomeGone(std::string_view reason) {
  if (goneReason_) return;
  goneReason_ = std::string(reason);
  control_.callerGone(reason);
}

std::size_t SerialLine::waitingInput() {
  // What the port and the device hold count too: they were typed already.
  portTakeInput();
  MutexLock lock(mutex_);
  return received_.size();
}

void SerialLine::discardTypeAhead(std::size_t keep) noexcept {
  // What the port hands over meanwhile is dropped as it comes: more than the
  // queue holds is no loss when all of it goes.
  {
    MutexLock lock(mutex_);
    discarding_ = true;
  }
  portDiscardInput();
  MutexLock lock(mutex_);
  discarding_ = false;
  inputLeftBelow_ = false;
  received_.keepOldest(keep);
  if (receiveHeld_) {
    receiveHeld_ = false;
    wakeIoThread();
  }
}

void SerialLine::limitCall(Instant deadline, std::string farewell) {
  MutexLock lock(mutex_);
  callEnd_ = CallEnd{deadline, std::move(farewell)};
}

Instant SerialLine::drainQueue(MutexLock& lock) {
  // A caller who no longer reads would keep the queue full for ever.
  const Instant giveUpAt = clock_.now() + limits_.drainWait;
  handOverScreen();
  releaseOutput(lock);
  // While a modem line holds output: when the hold runs out.
  std::optional<Instant> holdDeadline;
  while (!transmit_.empty() && !goneReason_ && !breaks_.stopAtOnce()) {
    Instant now = clock_.now();
    if (now >= giveUpAt) break;
    if (!linesAllowSending()) {
      if (!holdDeadline) holdDeadline = now + limits_.modemLineWait;
      if (now >= *holdDeadline) break;
      waitFor(std::min(*holdDeadline, giveUpAt), false);
      continue;
    }
    holdDeadline.reset();
    waitFor(giveUpAt, false);
  }
  transmit_.clear();
  outputCollected_ = false;
  return giveUpAt;
}

void SerialLine::pause(milliseconds length) {
  MutexLock lock(mutex_);
  Instant deadline = clock_.now() + length;
  while (clock_.now() < deadline) waitFor(deadline, false);
}

void SerialLine::shut() noexcept {
  MutexLock lock(mutex_);
  if (phase_ == Phase::Shut) return;
  Instant giveUpAt = drainQueue(lock);
  phase_ = Phase::Shut;
  screenRoom_ = 0;  // a later send meets the shut line
  bool gone = goneReason_.has_value();
  lock.unlock();
  if (!gone && !breaks_.stopAtOnce()) {
    portDrain(giveUpAt);
    pause(limits_.hangUpPause);
  }
  portSetControlLines(false, false);
  portRelease();
}

void SerialLine::suspend() noexcept {
  MutexLock lock(mutex_);
  if (phase_ != Phase::Open) return;
  Instant giveUpAt = drainQueue(lock);
  phase_ = Phase::Suspended;
  screenRoom_ = 0;
  received_.clear();
  lineErrorLatch_ = overflowLatch_ = false;
  lineErrorSystemError_ = 0;
  receiveHeld_ = false;
  wakeIoThread();  // what waits below the queue is now taken and dropped
  lock.unlock();
  portDrain(giveUpAt);
  portSetControlLines(true, false);
}

void SerialLine::resume() noexcept {
  {
    MutexLock lock(mutex_);
    if (phase_ != Phase::Suspended) return;
  }
  // Still suspended here, so whatever the port hands over until the discard
  // is dropped as well.
  portDiscardInput();
  MutexLock lock(mutex_);
  received_.clear();
  transmit_.clear();
  outputCollected_ = false;
  lineErrorLatch_ = overflowLatch_ = false;
  lineErrorSystemError_ = 0;
  phase_ = Phase::Open;
  lock.unlock();
  portSetControlLines(true, true);
  lock.lock();
  awaitDataSetReady(false);
}

void SerialLine::deliver(std::span<const ReceivedByte> bytes) {
  MutexLock lock(mutex_);
  if (phase_ == Phase::Suspended || phase_ == Phase::Shut || discarding_ || carrierGone_) return;
  for (const ReceivedByte& byte : bytes) {
    if (byte.lineError) lineErrorLatch_ = true;
    if (received_.full()) {
      overflowLatch_ = true;
      continue;
    }
    received_.push(byte.lineError ? static_cast<std::uint8_t>(byte.value | 0x80) : byte.value);
  }
  if (received_.full()) inputLeftBelow_ = true;
  notifyChanged();
}

void SerialLine::lineErrorSeen() {
  MutexLock lock(mutex_);
  if (phase_ == Phase::Suspended || phase_ == Phase::Shut || carrierGone_) return;
  lineErrorLatch_ = true;
  notifyChanged();
}

void SerialLine::transferFailed(int systemError) {
  MutexLock lock(mutex_);
  if (phase_ == Phase::Suspended || phase_ == Phase::Shut || carrierGone_) return;
  lineErrorLatch_ = true;
  lineErrorSystemError_ = systemError;
  notifyChanged();
}

void SerialLine::overflowSeen() {
  MutexLock lock(mutex_);
  if (phase_ == Phase::Suspended || phase_ == Phase::Shut || carrierGone_) return;
  overflowLatch_ = true;
  notifyChanged();
}

std::size_t SerialLine::receiveRoom() {
  MutexLock lock(mutex_);
  return roomForInput();
}

std::size_t SerialLine::roomForInput() {
  // While suspended or shut everything is taken, and dropped.
  if (phase_ == Phase::Suspended || phase_ == Phase::Shut) return received_.capacity();
  std::size_t room = received_.room();
  if (room == 0) receiveHeld_ = true;
  return room;
}

void SerialLine::setModemLines(ModemLines lines) {
  MutexLock lock(mutex_);
  if (lines.cd) {
    carrierSeen_ = true;
  } else if (carrierSeen_ && !goneReason_) {
    becomeGone(kCarrierLost);
    carrierGone_ = true;
  }
  bool wereHolding = !linesAllowSending();
  lines_ = lines;
  if (wereHolding && linesAllowSending() && !transmit_.empty() && !outputCollected_) {
    wakeIoThread();
  }
  notifyChanged();
}

void SerialLine::markGone(std::string_view reason) {
  MutexLock lock(mutex_);
  becomeGone(reason);
  notifyChanged();
}

std::size_t SerialLine::peekOutput(std::span<std::uint8_t> out) {
  MutexLock lock(mutex_);
  if (goneReason_ || !linesAllowSending() || outputCollected_) return 0;
  return transmit_.peek(out);
}

void SerialLine::outputSent(std::size_t count) {
  MutexLock lock(mutex_);
  transmit_.drop(std::min(count, transmit_.size()));
  changed_.signalAll(mutex_);
}

void SerialLine::wakeDoorThread() {
  MutexLock lock(mutex_);
  notifyChanged();
}

SerialLine::IoThreadWork SerialLine::ioThreadWork() {
  MutexLock lock(mutex_);
  return {outputSendable(), roomForInput()};
}

}  // namespace yarnspin
