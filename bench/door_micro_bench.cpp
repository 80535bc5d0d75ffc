// SPDX-License-Identifier: MIT
// In-process parts of the door that every page and key passes through:
// reading story fields, formatting records, host mode's filter of callers'
// text, and the line's byte queues.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bench/story_format.h"
#include "channels/display.h"
#include "channels/field_reader.h"
#include "line/serial_line.h"
#include "channels/text_channel.h"
#include "host/steady_clock.h"

namespace yarnspin::bench {
namespace {

constexpr std::size_t kRecords = 2000;
constexpr int kRepetitions = 5;
constexpr std::string_view kName = "Olu Adeyemi";
// 38 bytes, the length of an average story line.
constexpr std::string_view kText = "the lamp at gull point had not been li";

double smallest(const std::vector<double>& values) {
  return *std::min_element(values.begin(), values.end());
}

// Each benchmark runs several times and reports the smallest and the median
// time of those runs, as the whole-door figures do.
void minAndMedian(benchmark::internal::Benchmark* b) {
  b->Repetitions(kRepetitions)->ReportAggregatesOnly(true)->ComputeStatistics("min", smallest);
}

std::string storyBytes() {
  std::string bytes;
  for (std::size_t i = 0; i < kRecords; ++i) appendRecord(bytes, {kName, kText});
  return bytes;
}

// A disk file's bytes from memory, for the field reader, handed out in
// blocks as a disk channel's buffer hands them out.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  std::span<const std::uint8_t> available() override {
    return {reinterpret_cast<const std::uint8_t*>(bytes_.data()) + at_, bytes_.size() - at_};
  }
  void consume(std::size_t count) override { at_ += count; }
  bool swallowsLineFeedAfterReturn() const override { return true; }
  bool atEnd() const { return at_ == bytes_.size(); }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

// A channel over memory: reads a story from a buffer, or collects what is
// written to it, the way a disk channel does minus the system calls.
class MemoryChannel final : public TextChannel {
 public:
  MemoryChannel(ChannelMode mode, std::string_view input) : TextChannel(3, mode), input_(input) {}
  std::string& written() { return written_; }
  Result<void> closeChannel() noexcept override { return {}; }
  ErrorDetail about() const override { return {"memory", {}, {}}; }
  std::span<const std::uint8_t> available() override {
    return {reinterpret_cast<const std::uint8_t*>(input_.data()) + at_, input_.size() - at_};
  }
  void consume(std::size_t count) override { at_ += count; }

 protected:
  void writeBytes(std::string_view bytes) override { written_.append(bytes); }
  void writePieces(std::span<const std::string_view> pieces) override {
    for (std::string_view piece : pieces) written_.append(piece);
  }
  std::string_view endOfLine() const override { return "\r\n"; }

 private:
  std::string_view input_;
  std::size_t at_ = 0;
  std::string written_;
};

// readField straight over a ByteSource: two fields per record.
void BM_ReadField(benchmark::State& state) {
  const std::string bytes = storyBytes();
  for (auto _ : state) {
    MemorySource source(bytes);
    while (!source.atEnd()) {
      benchmark::DoNotOptimize(readField(source));
      benchmark::DoNotOptimize(readField(source));
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRecords));
}
BENCHMARK(BM_ReadField)->Apply(minAndMedian);

// The reader's path: a record at a time through a channel, with its end test.
void BM_ChannelReadRecord(benchmark::State& state) {
  const std::string bytes = storyBytes();
  for (auto _ : state) {
    MemoryChannel channel(ChannelMode::Input, bytes);
    while (!channel.atEnd()) {
      benchmark::DoNotOptimize(channel.readField());
      benchmark::DoNotOptimize(channel.readField());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRecords));
}
BENCHMARK(BM_ChannelReadRecord)->Apply(minAndMedian);

// writeRecord of one story line into a channel.
void BM_WriteRecord(benchmark::State& state) {
  MemoryChannel channel(ChannelMode::Output, {});
  std::size_t bytes = 0;
  for (auto _ : state) {
    channel.writeRecord({kName, kText});
    bytes += channel.written().size();
    channel.written().clear();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_WriteRecord)->Apply(minAndMedian);

// What host mode does to each story line on the reader's page before it is
// sent: a plain line (argument 0) passes as it is, one with a colour and a
// tab (1) is copied once.
void BM_DefusedTypedLine(benchmark::State& state) {
  const std::string coloured = "the lamp at \x1b[1;33mgull\x1b[0m point\thad not been";
  const std::string_view line = state.range(0) == 0 ? kText : std::string_view(coloured);
  std::string room;
  for (auto _ : state) {
    benchmark::DoNotOptimize(defusedTyped(line, TypedEscapes::ColoursKept, room));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_DefusedTypedLine)->Arg(0)->Arg(1)->Apply(minAndMedian);

// A full queue's worth of bytes in and out one at a time.
void BM_ByteQueuePushPop(benchmark::State& state) {
  ByteQueue queue;
  for (auto _ : state) {
    for (std::size_t i = 0; i < kLineQueueBytes; ++i) queue.push(static_cast<std::uint8_t>(i));
    while (!queue.empty()) benchmark::DoNotOptimize(queue.pop());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLineQueueBytes));
}
BENCHMARK(BM_ByteQueuePushPop)->Apply(minAndMedian);

// The I/O thread's side: a full queue taken in 256-byte chunks.
void BM_ByteQueuePeekDrop(benchmark::State& state) {
  ByteQueue queue;
  std::array<std::uint8_t, 256> chunk{};
  for (auto _ : state) {
    for (std::size_t i = 0; i < kLineQueueBytes; ++i) queue.push(static_cast<std::uint8_t>(i));
    while (!queue.empty()) {
      std::size_t count = queue.peek(chunk);
      benchmark::DoNotOptimize(chunk.data());
      queue.drop(count);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLineQueueBytes));
}
BENCHMARK(BM_ByteQueuePeekDrop)->Apply(minAndMedian);

// A port whose device takes everything at once: counts its writes and the
// wake-ups of the I/O thread it was sent.
class CountingPort final : public PortControl {
 public:
  void attach(SerialLine& line) { line_ = &line; }
  void setControlLines(bool, bool) noexcept override {}
  bool wakeIoThread() noexcept override {
    ++wakes;
    return true;
  }
  void writeThrough() noexcept override {
    std::array<std::uint8_t, kLineQueueBytes> chunk;
    if (std::size_t count = line_->peekOutput(chunk)) {
      line_->outputSent(count);
      bytes += count;
      ++writes;
    }
  }
  void awaitInput(Instant) noexcept override {}
  void takeInput() noexcept override {}
  bool wakeReader() noexcept override { return true; }
  void drainPort(Instant) noexcept override {}
  void discardInput() noexcept override {}
  void release() noexcept override {}
  std::size_t wakes = 0;
  std::size_t writes = 0;
  std::size_t bytes = 0;

 private:
  SerialLine* line_ = nullptr;
};

// A host that never asks for a break.
class NoBreaks final : public BreakWatch {
 public:
  void check() override {}
  bool stopAtOnce() const noexcept override { return false; }
};

// One reader page through the serial line, each of its 23 lines handed to
// send as the door does: the page collected in the queue and written from
// the door's thread when the queue is full and before the wait for the key.
void BM_SerialLineSendPageWritingThrough(benchmark::State& state) {
  CountingPort port;
  SteadyClock clock;
  NoBreaks breaks;
  SerialLine line(port, clock, breaks);
  port.attach(line);
  line.open();
  const std::string lineBytes = std::string(kText) + "\n\r";
  for (auto _ : state) {
    line.send("\f\r");
    for (std::size_t i = 0; i < kReaderPageLines; ++i) line.send(lineBytes);
    line.send(kPause);
    line.flush();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(port.bytes));
  const auto pages = static_cast<double>(state.iterations());
  state.counters["writes_per_page"] = benchmark::Counter(static_cast<double>(port.writes) / pages);
  state.counters["wakes_per_page"] = benchmark::Counter(static_cast<double>(port.wakes) / pages);
  line.shut();
}
BENCHMARK(BM_SerialLineSendPageWritingThrough)->Apply(minAndMedian);

}  // namespace
}  // namespace yarnspin::bench

BENCHMARK_MAIN();
