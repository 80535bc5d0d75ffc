// SPDX-License-Identifier: MIT
#include "bench/story_maker.h"

#include <array>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string_view>

#include "bench/bench_support.h"
#include "bench/story_format.h"

namespace yarnspin::bench {
namespace {

constexpr std::size_t kFlushAt = 1 << 20;

constexpr std::array<std::string_view, 8> kNames = {"Ada Marsh",    "Tom Reyes",    "June Okafor",
                                                    "Lee Brandt",   "Mira Solberg", "Olu Adeyemi",
                                                    "Pat Kowalski", "Rosa Ibarra"};

constexpr std::array<std::string_view, 32> kWords = {
    "the",    "lamp",   "at",      "gull",    "point", "had",   "not",     "been",
    "lit",    "for",    "eleven",  "years",   "then",  "one",   "foggy",   "night",
    "in",     "march",  "someone", "climbed", "slow",  "stair", "harbour", "boats",
    "waited", "beyond", "a",       "silver",  "bell",  "rang",  "twice",   "again"};

// xorshift64*: small, fast and the same everywhere.
class Random {
 public:
  // A zero state would stay zero through every shift and xor, so seed 0 is replaced by a nonzero
  // constant.
  explicit Random(std::uint64_t seed) : state_(seed ? seed : 0x9e3779b97f4a7c15ULL) {}
  std::uint64_t next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545f4914f6cdd1dULL;
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

 private:
  std::uint64_t state_;
};

// A line of words between `shortest` and `longest` bytes long.
void makeText(Random& random, std::size_t shortest, std::size_t longest, std::string& text) {
  // Both bounds are included: 18 and 58 draw 0 to 40 on top of 18. `shortest` must not exceed
  // `longest`, or the unsigned subtraction wraps.
  std::size_t length = shortest + random.below(longest - shortest + 1);
  text.clear();
  while (text.size() < length) {
    if (!text.empty()) text += ' ';
    text += kWords[random.below(kWords.size())];
  }
  // The cut may fall inside a word or just after a space. At length 4, "the lamp" becomes "the ",
  // and the next line turns that into "the." without changing the length.
  text.resize(length);
  if (!text.empty() && text.back() == ' ') text.back() = '.';
}

// Callers append straight to `buffer()` and then call `flushIfFull`. The destructor does not write
// `buffer_` out, so a last `flush` is needed or the tail is lost.
class Output {
 public:
  explicit Output(const std::string& path) : path_(path), out_(path, std::ios::binary) {
    if (!out_) fail("cannot write " + path);
  }
  std::string& buffer() { return buffer_; }
  void flushIfFull() {
    if (buffer_.size() >= kFlushAt) flush();
  }
  void flush() {
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    if (!out_) fail("cannot write " + path_);
    written_ += buffer_.size();
    buffer_.clear();
  }
  // Counts bytes still in the buffer too, so the offset is the same before and after a flush.
  std::uint64_t written() const { return written_ + buffer_.size(); }

 private:
  std::string path_;
  std::ofstream out_;
  std::string buffer_;
  std::uint64_t written_ = 0;
};

// Stops at the byte target or the line limit, whichever comes first; the last record may run past
// the target. Text is drawn before the name from one generator, so changing the order or number of
// draws changes the story a seed gives.
MadeStory make(const std::string& path, const StoryShape& shape, std::uint64_t lineLimit,
               std::initializer_list<ReaderOutput*> readers) {
  Random random(shape.seed);
  Output story(path);
  // Each reader's pages and the file they go to.
  struct Pages {
    // ReaderPages keeps only a view of `reader->clear`, so the ReaderOutput must outlive this
    // object with that string unchanged.
    explicit Pages(ReaderOutput* reader)
        : output(reader), pages(reader->clear), file(reader->path) {}
    ReaderOutput* output;
    ReaderPages pages;
    Output file;
  };
  std::vector<std::unique_ptr<Pages>> all;
  for (ReaderOutput* reader : readers) {
    reader->pageEnds.clear();
    all.push_back(std::make_unique<Pages>(reader));
  }
  auto addPage = [](Pages& to, std::optional<std::string_view> page) {
    if (!page) return;
    to.file.buffer() += *page;
    // Taken after the append, so it is the offset just past the page: pages of 900 and 800 bytes
    // give 900 and 1700.
    to.output->pageEnds.push_back(to.file.written());
    to.file.flushIfFull();
  };
  MadeStory made;
  std::string text;
  while (made.bytes < shape.targetBytes && made.lines < lineLimit) {
    makeText(random, shape.shortestText, shape.longestText, text);
    std::size_t before = story.buffer().size();
    appendRecord(story.buffer(), {kNames[random.below(kNames.size())], text});
    // The growth must be measured before `flushIfFull`, which can empty the buffer.
    made.bytes += story.buffer().size() - before;
    ++made.lines;
    story.flushIfFull();
    for (auto& pages : all) addPage(*pages, pages->pages.addLine(text));
  }
  story.flush();
  for (auto& pages : all) {
    addPage(*pages, pages->pages.finish());
    pages->file.flush();
  }
  return made;
}

}  // namespace

MadeStory makeStory(const std::string& path, const StoryShape& shape,
                    std::initializer_list<ReaderOutput*> readers) {
  return make(path, shape, UINT64_MAX, readers);
}

MadeStory makeStoryOfLines(const std::string& path, std::uint64_t lines, std::uint64_t seed) {
  StoryShape shape;
  // An unreachable byte target leaves the line limit to end the loop.
  shape.targetBytes = UINT64_MAX;
  shape.seed = seed;
  return make(path, shape, lines, {});
}

}  // namespace yarnspin::bench
